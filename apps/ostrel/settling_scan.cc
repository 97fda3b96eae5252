/*
 * Checks -quiet and performs the two-look scan that one-shot commands use to judge readiness.
 */
#include <thread>

#include "inspect.h"

namespace ostrel {

base::Outcome checkQuiet(base::Duration quiet) {
  if (quiet < base::Duration::zero())
    return base::Fail("-quiet must be zero or longer, not " + base::FormatDuration(quiet));
  return {};
}

base::Result<std::vector<ems::Set>> settlingScan(ems::Scanner& s) {
  // The first result is discarded; only its error matters.
  if (auto first = s.Scan(); !first) return base::Fail(first.error());
  std::this_thread::sleep_for(s.Quiet + std::chrono::milliseconds(100));
  return s.Scan();
}

}  // namespace ostrel
