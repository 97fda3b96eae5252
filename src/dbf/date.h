// A calendar day, the only kind of time a dBase table holds (header dates
// and type D fields). It stands for that day at midnight UTC; Time() gives
// that instant for everything that computes with times. The zero value is
// the zero time (0001-01-01).
#pragma once

#include <string>

#include "base/gotime.h"

namespace dbf {

class Date {
 public:
  Date() = default;
  // REQUIRES: Valid(year, month, day).
  Date(int year, int month, int day) : year_(year), month_(month), day_(day) {}

  // True when year, month and day name a day of the calendar.
  static bool Valid(int year, int month, int day);
  // The day that year, month and day come to once an out-of-range day or
  // month carries over (31 April is 1 May), as a calendar normalisation does.
  static Date Normalized(int year, int month, int day);

  bool IsZero() const { return year_ == 0 && month_ == 0 && day_ == 0; }
  int Year() const { return IsZero() ? 1 : year_; }
  int Month() const { return IsZero() ? 1 : month_; }
  int Day() const { return IsZero() ? 1 : day_; }

  // Midnight UTC of the day; the zero time for the zero date.
  base::Time Time() const;
  // "2025-03-01".
  std::string DateString() const;
  // The ordinary text form of a time: "2025-03-01 00:00:00 +0000 UTC".
  std::string String() const;

  friend bool operator==(const Date&, const Date&) = default;

 private:
  int year_ = 0, month_ = 0, day_ = 0;
};

}  // namespace dbf
