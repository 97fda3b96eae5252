// Instants with the zone offset they are shown in, the shop's local zone, and
// the merging of EMS dates with EMS clock texts. EMS stores dates as days
// (read as midnight UTC) and clock times as separate texts; BMS wants one
// date-time with an offset.
#pragma once

#include <cstdint>
#include <string_view>

#include "dbf/date.h"

namespace bms {

// Calendar fields of a time in its own zone.
struct Civil {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

class Time {
 public:
  // The zero time: 0001-01-01 00:00:00 UTC.
  Time() = default;
  // An instant: Unix seconds, nanoseconds (0 to 999999999) and the offset in
  // seconds east of UTC it is shown with.
  Time(int64_t unix_seconds, int32_t nanos, int32_t offset_seconds)
      : sec_(unix_seconds), nsec_(nanos), offset_(offset_seconds) {}

  // The day at midnight UTC; the zero date gives the zero time.
  static Time FromDate(const dbf::Date& d);
  // Calendar fields in UTC+offset.
  static Time FromCivil(const Civil& c, int32_t nanos, int32_t offset_seconds);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int32_t Nanos() const { return nsec_; }
  int32_t Offset() const { return offset_; }
  Civil civil() const;
  // The same instant moved on by an elapsed span, in the same zone.
  Time Add(int64_t seconds) const { return Time(sec_ + seconds, nsec_, offset_); }

  friend bool operator==(const Time&, const Time&) = default;

 private:
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// A time zone: the instant at which its clocks show given calendar fields.
class Zone {
 public:
  virtual ~Zone() = default;
  virtual Time At(const Civil& c, int32_t nanos) const = 0;
};

// A zone with one offset all year.
class FixedZone : public Zone {
 public:
  explicit FixedZone(int32_t offset_seconds) : offset_(offset_seconds) {}
  Time At(const Civil& c, int32_t nanos) const override { return Time::FromCivil(c, nanos, offset_); }

 private:
  int32_t offset_;
};

// The system's local zone (rules as the TZ setting gives them).
const Zone& LocalZone();

// The date with the clock text (HHMM or HHMMSS, blanks around allowed)
// added as an elapsed span; the date unchanged for any other text.
Time mergeDateTime(const Time& date, std::string_view clock);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int year, int month, int day);
void civilFromDays(int64_t days, int* year, int* month, int* day);

}  // namespace bms
