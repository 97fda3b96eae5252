#include <ostream>

#include "base/build_info.h"
#include "commands.h"
#include "platform/target.h"

namespace ostrel {

// version takes no options: it ignores whatever follows it, -h included.
base::Outcome cmdVersion(const std::vector<std::string>&, Env& env) {
  env.out << "ostrel " << base::BuildVersion() << " (" << base::BuildCommit() << ") " << platform::TargetOS() << "/"
          << platform::TargetArch() << ", " << platform::Toolchain() << "\n";
  return {};
}

}  // namespace ostrel
