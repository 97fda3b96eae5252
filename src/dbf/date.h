// A calendar day at midnight UTC: the only kind of time a dBase table holds
// (header dates and type D fields). The zero value is the zero time.
#pragma once

#include <string>

namespace dbf {

class Date {
 public:
  Date() = default;
  // REQUIRES: a valid day of the proleptic Gregorian calendar.
  Date(int year, int month, int day) : year_(year), month_(month), day_(day) {}

  // True when year, month and day name a day of the calendar.
  static bool Valid(int year, int month, int day);
  // The number of days of month (1 to 12) in year.
  static int DaysIn(int year, int month);

  bool IsZero() const { return year_ == 0 && month_ == 0 && day_ == 0; }
  int Year() const { return IsZero() ? 1 : year_; }
  int Month() const { return IsZero() ? 1 : month_; }
  int Day() const { return IsZero() ? 1 : day_; }

  // "2025-03-01".
  std::string DateString() const;
  // The ordinary text form of a time: "2025-03-01 00:00:00 +0000 UTC".
  std::string String() const;

  friend bool operator==(const Date&, const Date&) = default;

 private:
  int year_ = 0, month_ = 0, day_ = 0;
};

}  // namespace dbf
