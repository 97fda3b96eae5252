/*
 * Reads the wall clock as Unix nanoseconds through base's real clock.
 */
#include "ems/time.h"

#include "base/clock.h"

namespace ems {

Time systemNow() { return base::Time::FromUnixNano(base::RealClock().NowUnixNanos()); }

}  // namespace ems
