#include "base/tz_rule.h"

#include <gtest/gtest.h>

#include "base/civil.h"

namespace base {
namespace {

int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return civil::DaysFromDate(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

TEST(TzRule, ZoneAtInstants) {
  struct {
    const char* rule;
    int64_t at;
    const char* abbrev;
    int offset;
  } cases[] = {
      {"UTC", utc(2025, 7, 1), "UTC", 0},
      {"UTC0", utc(2025, 7, 1), "UTC", 0},
      {"EST5", utc(2025, 7, 1), "EST", -5 * 3600},
      {"<-03>3", utc(2025, 1, 1), "-03", -3 * 3600},
      {"<+0530>-5:30", utc(2025, 1, 1), "+0530", 5 * 3600 + 1800},
      // US: second Sunday of March 02:00 EST to first Sunday of November
      // 02:00 EDT (2025-03-09 07:00Z, 2025-11-02 06:00Z).
      {"EST5EDT,M3.2.0,M11.1.0", utc(2025, 3, 9, 6, 59, 59), "EST", -5 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2025, 3, 9, 7), "EDT", -4 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2025, 11, 2, 5, 59, 59), "EDT", -4 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2025, 11, 2, 6), "EST", -5 * 3600},
      {"EST5EDT", utc(2025, 3, 9, 7), "EDT", -4 * 3600},  // no dates: the same US rule
      // Europe: last Sunday of March 01:00Z to last Sunday of October 01:00Z.
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2025, 3, 30, 0, 59, 59), "CET", 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2025, 3, 30, 1), "CEST", 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2025, 10, 26, 0, 59, 59), "CEST", 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2025, 10, 26, 1), "CET", 3600},
      {"GMT0BST,M3.5.0/1,M10.5.0", utc(2025, 1, 10, 8), "GMT", 0},
      {"GMT0BST,M3.5.0/1,M10.5.0", utc(2025, 7, 10, 8), "BST", 3600},
      // Southern hemisphere: summer spans the new year (Sydney: first
      // Sunday of October to first Sunday of April).
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2025, 1, 15), "AEDT", 11 * 3600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2025, 7, 15), "AEST", 10 * 3600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2025, 12, 15), "AEDT", 11 * 3600},
      // Julian days without Feb 29 (J60 is always 1 March) and zero-based
      // days with it (day 59 is 29 February in a leap year).
      {"XST3XDT,J60/0,J300", utc(2024, 3, 1, 2, 59, 59), "XST", -3 * 3600},
      {"XST3XDT,J60/0,J300", utc(2024, 3, 1, 3), "XDT", -2 * 3600},
      {"XST3XDT,59/0,300", utc(2024, 2, 29, 3), "XDT", -2 * 3600},
      {"XST3XDT,59/0,300", utc(2025, 2, 28, 2, 59, 59), "XST", -3 * 3600},
      {"XST3XDT,59/0,300", utc(2025, 3, 1, 3), "XDT", -2 * 3600},
      // A dst offset of its own and a change time past midnight (hours
      // beyond 24 are allowed in change times).
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", utc(2025, 1, 15), "+11", 11 * 3600},
      {"ABC3DEF,M3.2.0/26,M11.1.0", utc(2025, 3, 10, 4, 59, 59), "ABC", -3 * 3600},
      {"ABC3DEF,M3.2.0/26,M11.1.0", utc(2025, 3, 10, 5), "DEF", -2 * 3600},
  };
  for (const auto& c : cases) {
    auto rule = TzRule::Parse(c.rule);
    ASSERT_TRUE(rule) << c.rule;
    TzRule::Info info = rule->At(c.at);
    EXPECT_EQ(info.abbrev, c.abbrev) << c.rule << " at " << c.at;
    EXPECT_EQ(info.offset, c.offset) << c.rule << " at " << c.at;
  }
}

TEST(TzRule, RefusesWhatIsNoRule) {
  for (const char* text : {"", "Europe/Berlin", ":America/New_York", "EST", "ES5", "EST5EDT,M3.2.0",
                           "EST5EDT,M13.2.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0", "EST5EDT,M3.2.7,M11.1.0",
                           "EST5EDT,J0,J300", "EST5EDT,M3.2.0,M11.1.0x", "<AB>3", "<-03", "EST25"}) {
    EXPECT_FALSE(TzRule::Parse(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace base
