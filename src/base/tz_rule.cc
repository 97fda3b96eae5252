/*
 * Parses a POSIX TZ string into a TzRule and tells which zone applies at a given Unix second.
 * Parse moves one Reader cursor through readName, readTime and readChange in this order: standard
 * name, offset, optional daylight name and offset, then two comma-separated change days. Any
 * helper that returns nullopt makes the whole parse fail. At turns both changes into Unix seconds
 * for the instant's year, using dayOf to place each day.
 */
#include "base/tz_rule.h"

#include <cctype>

#include "base/civil.h"

namespace base {

namespace {

// A cursor over the rule text; each reader consumes what it accepts.
struct Reader {
  std::string_view s;
  bool done() const { return s.empty(); }
  bool eat(char c) {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
  }
  bool peekDigit() const { return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])); }
  // Returns nullopt as soon as the running value passes max, which also keeps n from overflowing
  // on a long digit run; "25" with max 24 fails at its second digit.
  std::optional<int> number(int max) {
    if (!peekDigit()) return std::nullopt;
    int n = 0;
    while (peekDigit()) {
      n = n * 10 + (s[0] - '0');
      if (n > max) return std::nullopt;
      s.remove_prefix(1);
    }
    return n;
  }
};

// "EST", or "<-03>" / "<UTC+5>" for names with signs and digits.
std::optional<std::string> readName(Reader& r) {
  std::string name;
  // The quoted form also admits digits and signs; the bare form takes letters only.
  if (r.eat('<')) {
    while (!r.done() && r.s[0] != '>') {
      char c = r.s[0];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-') return std::nullopt;
      name += c;
      r.s.remove_prefix(1);
    }
    if (!r.eat('>')) return std::nullopt;
  } else {
    while (!r.done() && std::isalpha(static_cast<unsigned char>(r.s[0]))) {
      name += r.s[0];
      r.s.remove_prefix(1);
    }
  }
  // Both forms need at least three characters, so "<>" and "ES" are rejected.
  if (name.size() < 3) return std::nullopt;
  return name;
}

// [+-]hh[:mm[:ss]] in seconds, hours up to maxHours.
std::optional<int64_t> readTime(Reader& r, int maxHours) {
  int sign = 1;
  if (r.eat('-')) sign = -1;
  else r.eat('+');
  // "-5:30" gives sign -1 and 5*3600 + 30*60 = 19800, returned as -19800.
  auto h = r.number(maxHours);
  if (!h) return std::nullopt;
  int64_t secs = int64_t{*h} * 3600;
  if (r.eat(':')) {
    auto m = r.number(59);
    if (!m) return std::nullopt;
    secs += *m * 60;
    if (r.eat(':')) {
      auto sec = r.number(59);
      if (!sec) return std::nullopt;
      secs += *sec;
    }
  }
  return sign * secs;
}

std::optional<TzRule::Change> readChange(Reader& r) {
  using Kind = TzRule::Change::Kind;
  TzRule::Change c;
  if (r.eat('J')) {
    auto d = r.number(365);
    // Jn counts from 1, so J0 is rejected.
    if (!d || *d < 1) return std::nullopt;
    c.kind = Kind::kJulianNoLeap;
    c.day = *d;
  } else if (r.eat('M')) {
    auto m = r.number(12);
    if (!m || *m < 1 || !r.eat('.')) return std::nullopt;
    auto w = r.number(5);
    if (!w || *w < 1 || !r.eat('.')) return std::nullopt;
    // Weekday 0 is Sunday, matching the weekday computed in dayOf.
    auto d = r.number(6);
    if (!d) return std::nullopt;
    c.kind = Kind::kMonthWeekDay;
    c.month = *m, c.week = *w, c.weekday = *d;
  } else {
    auto d = r.number(365);
    if (!d) return std::nullopt;
    c.kind = Kind::kZeroBased;
    c.day = *d;
  }
  if (r.eat('/')) {
    // A change time may be signed and run up to 167 hours past midnight of its day.
    auto t = readTime(r, 167);
    if (!t) return std::nullopt;
    c.time = *t;
  }
  return c;
}

// Days since 1970-01-01 of the change's day in the year.
int64_t dayOf(const TzRule::Change& c, int64_t year) {
  using Kind = TzRule::Change::Kind;
  int64_t jan1 = civil::DaysFromDate(year, 1, 1);
  switch (c.kind) {
    case Kind::kJulianNoLeap:
      // Jn never counts February 29, so from J60 on a leap year is shifted one day: J60 in 2024
      // lands on March 1.
      return jan1 + c.day - 1 + (civil::IsLeap(year) && c.day >= 60 ? 1 : 0);
    case Kind::kZeroBased:
      return jan1 + c.day;
    case Kind::kMonthWeekDay:
      break;
  }
  int64_t first = civil::DaysFromDate(year, c.month, 1);
  int firstWeekday = static_cast<int>(civil::FloorMod(first + 4, 7));  // 1970-01-01 was a Thursday
  // M3.2.0 in 2024: March 1 is a Friday (5), (0 - 5 + 7) % 7 = 2 gives March 3, plus one week
  // gives March 10.
  int64_t day = first + (c.weekday - firstWeekday + 7) % 7 + int64_t{c.week - 1} * 7;
  while (day >= first + civil::DaysIn(c.month, year)) day -= 7;  // week 5: the last one
  return day;
}

}  // namespace

std::optional<TzRule> TzRule::Parse(std::string_view text) {
  Reader r{text};
  TzRule z;
  auto stdName = readName(r);
  if (!stdName) return std::nullopt;
  z.std_ = *stdName;
  // A bare name with no offset is accepted only as UTC or GMT.
  if (r.done()) {
    if (z.std_ != "UTC" && z.std_ != "GMT") return std::nullopt;
    return z;
  }
  auto stdOff = readTime(r, 24);
  if (!stdOff) return std::nullopt;
  // "EST5" reads 18000 here and is stored as -18000.
  z.stdOffset_ = static_cast<int>(-*stdOff);  // POSIX counts west of UTC
  if (r.done()) return z;

  auto dstName = readName(r);
  if (!dstName) return std::nullopt;
  z.dst_ = *dstName;
  z.hasDst_ = true;
  // Daylight time defaults to one hour ahead of standard.
  z.dstOffset_ = z.stdOffset_ + 3600;
  // An explicit daylight offset sits between the name and the first comma.
  if (!r.done() && r.s[0] != ',') {
    auto dstOff = readTime(r, 24);
    if (!dstOff) return std::nullopt;
    z.dstOffset_ = static_cast<int>(-*dstOff);
  }
  if (r.done()) {
    // No dates given: the rule the C libraries assume (second Sunday of
    // March to first Sunday of November).
    z.start_ = {Change::Kind::kMonthWeekDay, 0, 3, 2, 0};
    z.end_ = {Change::Kind::kMonthWeekDay, 0, 11, 1, 0};
    return z;
  }
  if (!r.eat(',')) return std::nullopt;
  auto start = readChange(r);
  if (!start || !r.eat(',')) return std::nullopt;
  auto end = readChange(r);
  // Text left after the end change makes the rule invalid.
  if (!end || !r.done()) return std::nullopt;
  z.start_ = *start;
  z.end_ = *end;
  return z;
}

TzRule::Info TzRule::At(int64_t unixSec) const {
  if (!hasDst_) return {std_, stdOffset_};
  // The year is taken from standard local time, so both changes are placed in that year.
  int64_t year = civil::FromWallSeconds(unixSec + stdOffset_).year;
  // The start is given in standard time, the end in daylight time.
  int64_t start = dayOf(start_, year) * 86400 + start_.time - stdOffset_;
  // For EST5EDT in 2024 the start is March 10 07:00 UTC and the end November 3 06:00 UTC.
  int64_t end = dayOf(end_, year) * 86400 + end_.time - dstOffset_;
  bool dst = start < end ? (unixSec >= start && unixSec < end)   // northern summer
                         : !(unixSec >= end && unixSec < start);  // southern summer spans the new year
  return dst ? Info{dst_, dstOffset_} : Info{std_, stdOffset_};
}

}  // namespace base
