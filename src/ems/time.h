// Points in time as the EMS reader keeps them: file modification times,
// scan times and the envelope's creation and transmission times.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace ems {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
using Clock = std::function<Time()>;

inline Time timeFromUnixNano(int64_t ns) { return Time(std::chrono::nanoseconds(ns)); }
// The system's wall clock.
Time systemNow();

}  // namespace ems

#include <string>

namespace ems {

// Local time of day, "15:04:05", or "15:04:05.000" with milliseconds.
std::string localClock(Time t, bool millis);
// Local "2006-01-02 15:04".
std::string localMinute(Time t);
// "2006-01-02 15:04:05" in UTC, the zone the envelope's times carry.
std::string utcSecond(Time t);

}  // namespace ems
