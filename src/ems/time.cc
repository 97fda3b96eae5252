#include "ems/time.h"

#include <fmt/format.h>

#include "platform/local_time.h"

namespace ems {
namespace {

int64_t floorSeconds(Time t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

Time systemNow() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::string localClock(Time t, bool millis) {
  platform::LocalParts p = platform::LocalTime(floorSeconds(t));
  std::string out = fmt::format("{:02d}:{:02d}:{:02d}", p.hour, p.minute, p.second);
  if (millis) {
    auto ns = (t.time_since_epoch() - std::chrono::seconds(floorSeconds(t))).count();
    out += fmt::format(".{:03d}", ns / 1000000);
  }
  return out;
}

std::string localMinute(Time t) {
  platform::LocalParts p = platform::LocalTime(floorSeconds(t));
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", p.year, p.month, p.day, p.hour, p.minute);
}

std::string utcSecond(Time t) {
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd(days);
  std::chrono::hh_mm_ss<std::chrono::seconds> hms(std::chrono::floor<std::chrono::seconds>(t - days));
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace ems
