/*
 * Turns EMS dates into midnight UTC times and adds HHMM or HHMMSS clock texts to them as seconds
 * past midnight.
 */
#include "bms/time.h"

#include "base/text.h"

namespace bms {

base::Time timeOfDate(const dbf::Date& d) {
  if (d.IsZero()) return base::Time();
  return base::Time::Date(d.Year(), d.Month(), d.Day(), 0, 0, 0, 0, base::Zone::UTC());
}

namespace {

// Two decimal digits at s[i], or -1.
int pairAt(std::string_view s, size_t i) {
  // clockSeconds checks the length first, so s[i + 1] is in range.
  char a = s[i], b = s[i + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

int clockSeconds(std::string_view clock) {
  clock = base::TrimSpace(clock);
  if (clock.size() != 4 && clock.size() != 6) return -1;
  // "1530" gives 15 * 3600 + 30 * 60 = 55800; four digits count 0 seconds.
  int h = pairAt(clock, 0), m = pairAt(clock, 2), s = clock.size() == 6 ? pairAt(clock, 4) : 0;
  if (h < 0 || m < 0 || s < 0) return -1;
  if (h > 23 || m > 59 || s > 59) return -1;
  return h * 3600 + m * 60 + s;
}

base::Time mergeDateTime(const base::Time& date, std::string_view clock) {
  int s = clockSeconds(clock);
  return s < 0 ? date : date.Add(std::chrono::seconds(s));
}

}  // namespace bms
