/*
 * Converts with localtime_r, whose year counts from 1900 and month from 0, hence the shifts.
 */
#include "platform/local_time.h"

#include <time.h>

namespace platform {

LocalParts LocalTime(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace platform
