/*
 * Checks calendar dates and writes their text forms, leaving calendar arithmetic to base::Time at
 * midnight UTC.
 */
#include "dbf/date.h"

namespace dbf {

bool Date::Valid(int year, int month, int day) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // Gregorian leap rule: 2000 is a leap year and 1900 is not, so 29 February 1900 fails.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

Date Date::Normalized(int year, int month, int day) {
  // base::Time::Date carries overflow forward, so (2025, 13, 1) comes back as 2026-01-01.
  base::Time t = base::Time::Date(year, month, day, 0, 0, 0, 0, base::Zone::UTC());
  return Date(t.Year(), t.Month(), t.Day());
}

base::Time Date::Time() const {
  if (IsZero()) return base::Time();
  return base::Time::Date(year_, month_, day_, 0, 0, 0, 0, base::Zone::UTC());
}

std::string Date::DateString() const { return Time().Format("2006-01-02"); }

std::string Date::String() const {
  // Listings print a date per record, so the usual four-digit year is
  // written directly rather than through the time layout.
  int y = Year();
  // Years outside 0 to 9999 do not fit the four-digit template, so they fall back to the time
  // layout.
  if (y < 0 || y > 9999) return Time().String();
  char b[] = "0000-00-00 00:00:00 +0000 UTC";
  auto put = [&b](int at, int v, int width) {
    // Writes v's digits right to left into width slots, filling with zeros: put(5, 3, 2) writes
    // "03".
    for (int i = at + width - 1; i >= at; --i, v /= 10) b[i] = static_cast<char>('0' + v % 10);
  };
  put(0, y, 4);
  put(5, Month(), 2);
  put(8, Day(), 2);
  // sizeof b counts the terminating NUL, which is dropped here.
  return std::string(b, sizeof b - 1);
}

}  // namespace dbf
