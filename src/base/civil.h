// Proleptic Gregorian calendar arithmetic on days and seconds since
// 1970-01-01, for the time functions; valid far beyond years 1 to 9999.
#pragma once

#include <cstdint>

namespace base::civil {

// Days since 1970-01-01 of the date; month 1..12, day may be any number
// (day 0 is the last day of the month before).
int64_t DaysFromDate(int64_t year, int month, int64_t day);

struct Fields {
  int64_t year;
  int month;    // 1..12
  int day;      // 1..31
  int hour, minute, second;
  int weekday;  // 0 = Sunday
  int yearDay;  // 1..366
};
// The calendar fields of a wall-clock second count (Unix seconds plus the
// zone offset).
Fields FromWallSeconds(int64_t wall);

bool IsLeap(int64_t year);
int DaysIn(int month, int64_t year);

// Floor division and the matching non-negative remainder.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
inline int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

}  // namespace base::civil
