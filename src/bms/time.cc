#include "bms/time.h"

#include "base/text.h"

namespace bms {

int64_t daysFromCivil(int year, int month, int day) {
  // Howard Hinnant's algorithm: eras of 400 years starting in March.
  int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

Time Time::FromDate(const dbf::Date& d) {
  if (d.IsZero()) return Time();
  return FromCivil(Civil{d.Year(), d.Month(), d.Day(), 0, 0, 0}, 0, 0);
}

Time Time::FromCivil(const Civil& c, int32_t nanos, int32_t offset_seconds) {
  int64_t local = daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  return Time(local - offset_seconds, nanos, offset_seconds);
}

Civil Time::civil() const {
  int64_t local = sec_ + offset_;
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t rest = local - days * 86400;
  Civil c;
  civilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

namespace {

// Two decimal digits at s[i], or -1.
int pairAt(std::string_view s, size_t i) {
  char a = s[i], b = s[i + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

Time mergeDateTime(const Time& date, std::string_view clock) {
  clock = base::TrimSpace(clock);
  if (clock.size() != 4 && clock.size() != 6) return date;
  int h = pairAt(clock, 0), m = pairAt(clock, 2), s = clock.size() == 6 ? pairAt(clock, 4) : 0;
  if (h < 0 || m < 0 || s < 0) return date;
  if (h > 23 || m > 59 || s > 59) return date;
  return date.Add(h * 3600 + m * 60 + s);
}

}  // namespace bms
