// The local zone through the C library, which follows TZ and the system's
// zone database, daylight saving included.
#include <ctime>

#include "bms/time.h"

namespace bms {

namespace {

class SystemZone : public Zone {
 public:
  Time At(const Civil& c, int32_t nanos) const override {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_isdst = -1;  // let the zone's rules decide
    std::time_t t = std::mktime(&tm);
    std::tm shown{};
    if (!localtime_r(&t, &shown)) return Time::FromCivil(c, nanos, 0);
    return Time(static_cast<int64_t>(t), nanos, static_cast<int32_t>(shown.tm_gmtoff));
  }
};

}  // namespace

const Zone& LocalZone() {
  static const SystemZone zone;
  return zone;
}

}  // namespace bms
