#include "dbf/date.h"

#include <fmt/format.h>

namespace dbf {

int Date::DaysIn(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool Date::Valid(int year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysIn(year, month);
}

std::string Date::DateString() const { return fmt::format("{:04d}-{:02d}-{:02d}", Year(), Month(), Day()); }

std::string Date::String() const { return DateString() + " 00:00:00 +0000 UTC"; }

}  // namespace dbf
