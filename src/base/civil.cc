/*
 * Converts between proleptic Gregorian dates and day counts since 1970-01-01, using 400-year eras
 * that start on 1 March, and splits wall seconds into calendar fields.
 */
#include "base/civil.h"

namespace base::civil {

// The algorithms count in 400-year eras starting on 1 March, so the leap
// day falls at the end of each counted year.
int64_t DaysFromDate(int64_t year, int month, int64_t day) {
  // January and February count in the previous year. Trace for 1970-01-01: y=1969, era=4, yoe=369,
  // mp=10, doy=306, doe=135080, and 4×146097+135080−719468 = 0.
  int64_t y = year - (month <= 2);
  int64_t era = FloorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t mp = month > 2 ? month - 3 : month + 9;
  int64_t doy = (153 * mp + 2) / 5;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

Fields FromWallSeconds(int64_t wall) {
  Fields f{};
  // FloorDiv keeps negative walls on the right day: wall −1 gives days −1 and secs 86399, which is
  // 23:59:59 on 1969-12-31.
  int64_t days = FloorDiv(wall, 86400);
  int64_t secs = wall - days * 86400;
  f.hour = static_cast<int>(secs / 3600);
  f.minute = static_cast<int>(secs / 60 % 60);
  f.second = static_cast<int>(secs % 60);
  f.weekday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday

  int64_t z = days + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  f.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February sit at the end of an era year, so they add one to the calendar year.
  f.year = yoe + era * 400 + (f.month <= 2);
  f.yearDay = static_cast<int>(days - DaysFromDate(f.year, 1, 1) + 1);
  return f;
}

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysIn(int month, int64_t year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  // month must be 1..12 for this table lookup.
  return kDays[month - 1];
}

}  // namespace base::civil
