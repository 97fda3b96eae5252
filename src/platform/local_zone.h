// The system's local time zone (TZ, else the machine's setting), asked per
// instant so daylight-saving changes are honoured.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct LocalZoneInfo {
  std::string abbrev;  // "CET", "EST", or "-03" for zones without one
  int offset = 0;      // seconds east of UTC
};

// The zone in force at the Unix second; UTC ("UTC", 0) when the system
// cannot say (an instant far outside the zone data).
LocalZoneInfo LocalZoneAt(int64_t unixSec);

// Makes base::Zone::Local() follow this zone (until then it is UTC). Every
// program calls it before anything formats a local time.
void UseLocalZone();

// Re-reads the zone setting after TZ changed. Tests use SetLocalZoneForTest
// (it sets TZ, re-reads and does what UseLocalZone does) to pin the zone
// they expect.
void ReloadLocalZone();
void SetLocalZoneForTest(std::string_view tz);

}  // namespace platform
