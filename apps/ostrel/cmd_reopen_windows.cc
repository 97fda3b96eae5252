// reopen-windows: started by the installer to bring the desktop window back
// in the signed-in sessions; its arguments are ignored.
#include "commands.h"
#include "reopen_windows.h"

namespace ostrel {

base::Status cmdReopenWindows(const std::vector<std::string>&, Env& env) { return reopenNow(env.out, env.err); }

}  // namespace ostrel
