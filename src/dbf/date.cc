#include "dbf/date.h"

namespace dbf {

bool Date::Valid(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  base::Time t = base::Time::Date(year, month, day, 0, 0, 0, 0, base::Zone::UTC());
  return t.Day() == day;
}

Date Date::Normalized(int year, int month, int day) {
  base::Time t = base::Time::Date(year, month, day, 0, 0, 0, 0, base::Zone::UTC());
  return Date(t.Year(), t.Month(), t.Day());
}

base::Time Date::Time() const {
  if (IsZero()) return base::Time();
  return base::Time::Date(year_, month_, day_, 0, 0, 0, 0, base::Zone::UTC());
}

std::string Date::DateString() const { return Time().Format("2006-01-02"); }

std::string Date::String() const { return Time().String(); }

}  // namespace dbf
