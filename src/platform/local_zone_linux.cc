/*
 * Reads the zone through localtime_r, whose zone data tzset refreshes from TZ.
 */
#include "platform/local_zone.h"

#include <stdlib.h>
#include <time.h>

namespace platform {

LocalZoneInfo LocalZoneAt(int64_t unixSec) {
  time_t t = static_cast<time_t>(unixSec);
  struct tm tm;
  // A second that time_t cannot hold, or a failed conversion, falls back to UTC.
  if (static_cast<int64_t>(t) != unixSec || localtime_r(&t, &tm) == nullptr) return {"UTC", 0};
  return {tm.tm_zone ? tm.tm_zone : "", static_cast<int>(tm.tm_gmtoff)};
}

void ReloadLocalZone() { tzset(); }

void SetLocalZoneForTest(std::string_view tz) {
  setenv("TZ", std::string(tz).c_str(), 1);
  tzset();
  UseLocalZone();
}

}  // namespace platform
