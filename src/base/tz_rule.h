// A POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0", "<-03>3", "CET-1CEST,M3.5.0,
// M10.5.0/3"): a standard zone and an optional daylight-saving zone with the
// days and times it starts and ends. The C runtime of some systems reads
// these wrongly, so the platform layer parses TZ with this instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class TzRule {
 public:
  struct Info {
    std::string abbrev;
    int offset = 0;  // seconds east of UTC
  };

  // Nullopt when the text is not a POSIX rule (a zone name such as
  // "Europe/Berlin", a missing offset, trailing garbage). "UTC" and "GMT"
  // alone are taken as that zone at offset 0.
  static std::optional<TzRule> Parse(std::string_view text);

  // The zone in force at the Unix second.
  Info At(int64_t unixSec) const;

  // One day of the year on which a change happens, in one of the three
  // POSIX forms, and the local wall time of day (seconds, may be negative
  // or beyond a day) at which it happens.
  struct Change {
    enum class Kind { kJulianNoLeap, kZeroBased, kMonthWeekDay } kind = Kind::kMonthWeekDay;
    int day = 0;                    // Jn: 1..365, n: 0..365
    int month = 0, week = 0, weekday = 0;  // Mm.w.d
    int64_t time = 2 * 3600;
  };

 private:
  std::string std_, dst_;
  int stdOffset_ = 0, dstOffset_ = 0;  // seconds east of UTC
  bool hasDst_ = false;
  Change start_, end_;
};

}  // namespace base
