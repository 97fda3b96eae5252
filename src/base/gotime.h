// Instants with a zone, formatted and parsed as Go's time package does.
// A Time is Unix seconds plus nanoseconds plus a zone; the zero Time is
// year 1 ("0001-01-01T00:00:00Z"), not the Unix epoch. Layouts use Go's
// reference time "Mon Jan 2 15:04:05 MST 2006":
//   t.Format("2006-01-02 15:04")        ParseTime(kRFC3339, "2026-05-01T10:00:00Z")
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"

namespace base {

inline constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kRFC850 = "Monday, 02-Jan-06 15:04:05 MST";
inline constexpr std::string_view kANSIC = "Mon Jan _2 15:04:05 2006";
// IMF-fixdate, the form HTTP writes; the zone printed is always GMT.
inline constexpr std::string_view kHTTPTimeFormat = "Mon, 02 Jan 2006 15:04:05 GMT";
// Go's Time.String form: "2025-03-01 00:00:00 +0000 UTC".
inline constexpr std::string_view kTimeStringLayout = "2006-01-02 15:04:05.999999999 -0700 MST";

// Where a Time is shown: UTC, the system's local zone, or a fixed offset
// (as read from text such as "-05:00").
class Zone {
 public:
  struct Info {
    std::string name;  // abbreviation; empty for an unnamed fixed offset
    int offset = 0;    // seconds east of UTC
  };

  static Zone UTC() { return Zone(Kind::kUTC, "UTC", 0); }
  static Zone Local() { return Zone(Kind::kLocal, "Local", 0); }
  static Zone Fixed(std::string name, int offsetSeconds) { return Zone(Kind::kFixed, std::move(name), offsetSeconds); }

  // The abbreviation and offset in force at the Unix second.
  Info At(int64_t unixSec) const;
  bool IsUTC() const { return kind_ == Kind::kUTC; }
  bool IsLocal() const { return kind_ == Kind::kLocal; }
  // "UTC", "Local", or a fixed zone's name.
  const std::string& Name() const { return name_; }

  bool operator==(const Zone&) const = default;

 private:
  enum class Kind { kUTC, kLocal, kFixed };
  Zone(Kind kind, std::string name, int offset) : kind_(kind), name_(std::move(name)), offset_(offset) {}
  Kind kind_;
  std::string name_;
  int offset_;
};

// Where Zone::Local() learns the zone in force at a Unix second. The
// operating system knows it, so the platform layer supplies the lookup
// (platform::UseLocalZone, which every program calls first); until one is
// set, the local zone is UTC.
using LocalZoneSource = Zone::Info (*)(int64_t unixSec);
void SetLocalZoneSource(LocalZoneSource source);

class Time {
 public:
  // The zero time, year 1 in UTC.
  Time() : sec_(kZeroUnixSec), nsec_(0), zone_(Zone::UTC()) {}

  // Go's time.Date: out-of-range parts carry over (month 13 is January of
  // the next year, day 0 the last day of the month before). In a zone with
  // daylight saving, a wall time that occurs twice or never picks one of
  // the two offsets around the change.
  static Time Date(int year, int month, int day, int hour, int min, int sec, int64_t nsec, const Zone& zone);
  // Instants from Unix time, shown in UTC; nsec may lie outside [0, 1e9).
  static Time FromUnix(int64_t sec, int64_t nsec = 0);
  static Time FromUnixMilli(int64_t ms);
  static Time FromUnixNano(int64_t ns);

  bool IsZero() const { return sec_ == kZeroUnixSec && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  // Saturate outside the years 1678 to 2262 (the zero time included).
  int64_t UnixMilli() const;
  int64_t UnixNano() const;

  // t+d and t-u, saturating at the ends of the representable range.
  Time Add(Duration d) const;
  Duration Sub(const Time& u) const;
  // Years, months and days added to the wall date, normalised as Date does.
  Time AddDate(int years, int months, int days) const;
  // t rounded down (or to the nearest, halves up) to a multiple of d since
  // the zero time; d <= 0 returns t.
  Time Truncate(Duration d) const;
  Time Round(Duration d) const;

  // Comparisons look at the instant only, whatever the zones.
  bool Equal(const Time& u) const { return sec_ == u.sec_ && nsec_ == u.nsec_; }
  bool Before(const Time& u) const { return (*this <=> u) < 0; }
  bool After(const Time& u) const { return (*this <=> u) > 0; }
  bool operator==(const Time& u) const { return Equal(u); }
  std::strong_ordering operator<=>(const Time& u) const {
    if (auto c = sec_ <=> u.sec_; c != 0) return c;
    return nsec_ <=> u.nsec_;
  }

  Time UTC() const { return In(Zone::UTC()); }
  Time Local() const { return In(Zone::Local()); }
  Time In(const Zone& zone) const;
  const Zone& Location() const { return zone_; }
  // The abbreviation and offset this time is shown with.
  Zone::Info ZoneInfo() const { return zone_.At(sec_); }

  // Wall-clock parts in the time's zone. Month is 1..12, Weekday 0 (Sunday)
  // to 6, YearDay 1..366.
  int Year() const;
  int Month() const;
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Nanosecond() const { return nsec_; }
  int Weekday() const;
  int YearDay() const;

  // Go's Time.Format for the layout elements of Go's reference time.
  std::string Format(std::string_view layout) const;
  // "2026-05-01T10:00:00Z"; a zero offset is always "Z".
  std::string FormatRFC3339() const { return Format(kRFC3339); }
  // As RFC 3339 with the fraction's trailing zeros trimmed: "...:00.5Z".
  std::string FormatRFC3339Nano() const { return Format(kRFC3339Nano); }
  // %v: "2025-03-01 00:00:00 +0000 UTC", fractions as needed.
  std::string String() const { return Format(kTimeStringLayout); }

 private:
  static constexpr int64_t kZeroUnixSec = -62135596800;
  Time(int64_t sec, int32_t nsec, Zone zone) : sec_(sec), nsec_(nsec), zone_(std::move(zone)) {}

  int64_t sec_;   // since 1970-01-01T00:00:00Z
  int32_t nsec_;  // [0, 1e9)
  Zone zone_;
};

// Go's time.Parse: a value without zone information is UTC; a numeric
// offset that matches the local zone at that instant gives the local zone,
// any other a fixed zone; "Z" and "UTC" give UTC. Errors read like Go's:
// `parsing time "x" as "layout": cannot parse "x" as "2006"`,
// `parsing time "x": month out of range`.
Result<Time> ParseTime(std::string_view layout, std::string_view value);
// As ParseTime, but a value without zone information is read in `zone`,
// and a numeric offset is matched against `zone` instead of the local one.
Result<Time> ParseTimeIn(std::string_view layout, std::string_view value, const Zone& zone);
inline Result<Time> ParseRFC3339(std::string_view value) { return ParseTime(kRFC3339, value); }

// An HTTP date in any of its three forms: IMF-fixdate, RFC 850 or asctime.
// The error is that of the last form tried.
Result<Time> ParseHTTPTime(std::string_view value);
// IMF-fixdate in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPTime(const Time& t);

// %v of a time, for FormatValue's lists and maps.
inline std::string FormatValue(const Time& t) { return t.String(); }

}  // namespace base
