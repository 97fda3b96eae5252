// Civil time in the machine's local zone, for the times of day that the
// inspection commands print.
#pragma once

#include <cstdint>

namespace platform {

struct LocalParts {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The local civil time of a Unix time in seconds.
LocalParts LocalTime(int64_t unixSeconds);

}  // namespace platform
