/*
 * Implements the Time and Zone methods that are not inline. Arithmetic widens to __int128 and
 * clamps to the int64 range. Wall-clock fields come from civil::FromWallSeconds applied to the
 * Unix second plus the zone's offset. Offsets for the local zone come from a function pointer
 * stored atomically by SetLocalZoneSource; until one is stored, Zone::At reports local times as
 * UTC. ParseHTTPTime and FormatHTTPTime rely on ParseTime and Format.
 */
#include "base/gotime.h"

#include <atomic>
#include <limits>

#include "base/civil.h"

namespace base {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// Atomic, with release on store and acquire on load, so a source set on one thread is seen whole
// by Zone::At on others.
std::atomic<LocalZoneSource> localZoneSource{nullptr};

// Saturates a 128-bit value into int64. UnixMilli, UnixNano and Sub use it for results that would
// otherwise overflow.
int64_t clamp128(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// The Unix second at which the wall clock of `zone` reads `wall`. The
// offset is looked up twice: once treating the wall time as UTC, then again
// at the instant that guess gives, which settles times near a change.
int64_t unixFromWall(int64_t wall, const Zone& zone) {
  if (zone.IsUTC()) return wall;
  int first = zone.At(wall).offset;
  int64_t unix = wall - first;
  int second = zone.At(unix).offset;
  // If both lookups agree, the guess stands. Near a change they can differ, and the offset found
  // at the guessed instant decides.
  return second == first ? unix : wall - second;
}

// Unix 0 in a zone at +3600 gives wall fields 1970-01-01 01:00:00.
civil::Fields fieldsOf(const Time& t) { return civil::FromWallSeconds(t.Unix() + t.ZoneInfo().offset); }

}  // namespace

Zone::Info Zone::At(int64_t unixSec) const {
  switch (kind_) {
    case Kind::kUTC:
      return {"UTC", 0};
    case Kind::kFixed:
      return {name_, offset_};
    case Kind::kLocal:
      break;
  }
  LocalZoneSource source = localZoneSource.load(std::memory_order_acquire);
  if (!source) return {"UTC", 0};
  return source(unixSec);
}

void SetLocalZoneSource(LocalZoneSource source) { localZoneSource.store(source, std::memory_order_release); }

Time Time::Date(int year, int month, int day, int hour, int min, int sec, int64_t nsec, const Zone& zone) {
  // Moves the month to a zero base so that floor division carries it. Month 13 becomes January of
  // year+1, and month 0 becomes December of year-1.
  int64_t m = static_cast<int64_t>(month) - 1;
  int64_t y = year + civil::FloorDiv(m, 12);
  m = civil::FloorMod(m, 12) + 1;
  // Nanoseconds carry into seconds: nsec -1 gives one second less and ns 999999999.
  int64_t s = sec + civil::FloorDiv(nsec, kNanosPerSecond);
  int64_t ns = civil::FloorMod(nsec, kNanosPerSecond);
  int64_t wall = civil::DaysFromDate(y, static_cast<int>(m), day) * 86400 + int64_t{hour} * 3600 +
                 int64_t{min} * 60 + s;
  return Time(unixFromWall(wall, zone), static_cast<int32_t>(ns), zone);
}

Time Time::FromUnix(int64_t sec, int64_t nsec) {
  int64_t carry = civil::FloorDiv(nsec, kNanosPerSecond);
  int64_t s = 0;
  // On overflow the seconds saturate toward the carry's sign.
  if (__builtin_add_overflow(sec, carry, &s)) s = carry > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return Time(s, static_cast<int32_t>(civil::FloorMod(nsec, kNanosPerSecond)), Zone::UTC());
}

// Floor division keeps the remainder non-negative: ms = -1 gives sec -1 and nsec 999000000.
Time Time::FromUnixMilli(int64_t ms) { return FromUnix(civil::FloorDiv(ms, 1000), civil::FloorMod(ms, 1000) * 1000000); }

Time Time::FromUnixNano(int64_t ns) { return FromUnix(0, ns); }

int64_t Time::UnixMilli() const { return clamp128(static_cast<__int128>(sec_) * 1000 + nsec_ / 1000000); }

int64_t Time::UnixNano() const { return clamp128(static_cast<__int128>(sec_) * kNanosPerSecond + nsec_); }

Time Time::Add(Duration d) const {
  // Sums in 128-bit nanoseconds so that no part can overflow. C++ division truncates toward zero,
  // so a negative remainder is moved up: total -1 gives sec -1 and ns 999999999.
  __int128 total = static_cast<__int128>(sec_) * kNanosPerSecond + nsec_ + d.count();
  __int128 sec = total / kNanosPerSecond;
  __int128 ns = total % kNanosPerSecond;
  if (ns < 0) {
    ns += kNanosPerSecond;
    sec -= 1;
  }
  if (sec > std::numeric_limits<int64_t>::max()) return Time(std::numeric_limits<int64_t>::max(), 999999999, zone_);
  if (sec < std::numeric_limits<int64_t>::min()) return Time(std::numeric_limits<int64_t>::min(), 0, zone_);
  return Time(static_cast<int64_t>(sec), static_cast<int32_t>(ns), zone_);
}

Duration Time::Sub(const Time& u) const {
  __int128 d = (static_cast<__int128>(sec_) - u.sec_) * kNanosPerSecond + (nsec_ - u.nsec_);
  return Duration(clamp128(d));
}

Time Time::AddDate(int years, int months, int days) const {
  // Adds to the wall fields in this time's own zone and lets Date carry overflow, so January 31
  // plus one month rolls past February.
  civil::Fields f = fieldsOf(*this);
  return Date(static_cast<int>(f.year) + years, f.month + months, f.day + days, f.hour, f.minute, f.second, nsec_,
              zone_);
}

Time Time::Truncate(Duration d) const {
  if (d.count() <= 0) return *this;
  // Counts from the zero time, whose Unix second is a whole number of days, so day multiples fall
  // on UTC midnight.
  __int128 abs = (static_cast<__int128>(sec_) - kZeroUnixSec) * kNanosPerSecond + nsec_;
  __int128 r = abs % d.count();
  // % truncates toward zero, so the remainder is made non-negative and times before year 1 still
  // round down.
  if (r < 0) r += d.count();
  return Add(Duration(-static_cast<int64_t>(r)));
}

Time Time::Round(Duration d) const {
  if (d.count() <= 0) return *this;
  __int128 abs = (static_cast<__int128>(sec_) - kZeroUnixSec) * kNanosPerSecond + nsec_;
  __int128 r = abs % d.count();
  if (r < 0) r += d.count();
  // Halves go up: with d = 10s and r = 5s, r + r equals d and 5s is added.
  if (r + r < d.count()) return Add(Duration(-static_cast<int64_t>(r)));
  return Add(Duration(d.count() - static_cast<int64_t>(r)));
}

// Only the zone changes; the instant, and so Equal, is unchanged.
Time Time::In(const Zone& zone) const { return Time(sec_, nsec_, zone); }

// Each getter recomputes every civil field.
int Time::Year() const { return static_cast<int>(fieldsOf(*this).year); }
int Time::Month() const { return fieldsOf(*this).month; }
int Time::Day() const { return fieldsOf(*this).day; }
int Time::Hour() const { return fieldsOf(*this).hour; }
int Time::Minute() const { return fieldsOf(*this).minute; }
int Time::Second() const { return fieldsOf(*this).second; }
int Time::Weekday() const { return fieldsOf(*this).weekday; }
int Time::YearDay() const { return fieldsOf(*this).yearDay; }

Result<Time> ParseHTTPTime(std::string_view value) {
  // The forms are tried in turn; failure returns the asctime form's error.
  Result<Time> t = ParseTime(kHTTPTimeFormat, value);
  if (t) return t;
  t = ParseTime(kRFC850, value);
  if (t) return t;
  return ParseTime(kANSIC, value);
}

// Converts to UTC first because the layout prints a literal GMT, not the zone's name.
std::string FormatHTTPTime(const Time& t) { return t.UTC().Format(kHTTPTimeFormat); }

}  // namespace base
