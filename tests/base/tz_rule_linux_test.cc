// The rule parser against the C library of Linux, which reads POSIX rules
// correctly: both must agree on every hour of a few years.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "base/civil.h"
#include "base/tz_rule.h"

namespace base {
namespace {

TEST(TzRuleLinux, AgreesWithTheCLibrary) {
  const char* saved = getenv("TZ");
  std::string restore = saved ? saved : "";
  for (const char* rule : {"EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3", "GMT0BST,M3.5.0/1,M10.5.0",
                           "AEST-10AEDT,M10.1.0,M4.1.0/3", "<-03>3", "XST3XDT,J60/0,J300", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
    auto parsed = TzRule::Parse(rule);
    ASSERT_TRUE(parsed) << rule;
    setenv("TZ", rule, 1);
    tzset();
    for (int64_t t = civil::DaysFromDate(2023, 1, 1) * 86400; t < civil::DaysFromDate(2026, 1, 1) * 86400; t += 1800) {
      time_t tt = static_cast<time_t>(t);
      struct tm tm;
      ASSERT_NE(localtime_r(&tt, &tm), nullptr);
      TzRule::Info info = parsed->At(t);
      ASSERT_EQ(info.offset, tm.tm_gmtoff) << rule << " at " << t;
      ASSERT_EQ(info.abbrev, tm.tm_zone) << rule << " at " << t;
    }
  }
  if (saved) setenv("TZ", restore.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace base
