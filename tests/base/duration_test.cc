/*
 * Checks FormatDuration, ParseDuration, RoundDuration and TruncateDuration on nanosecond
 * Durations. Formatting puts the largest unit first and shows a fraction on the smallest unit.
 * Parsing accepts a sign, fractions and chains of units, and fails with messages prefixed "time:".
 * Rounding and truncation are traced at halves, at negatives and at both ends of int64.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Duration, Format) {
  // From a minute up, minutes and seconds are both shown, as in "1m0s". Below a second, a smaller
  // unit with a fraction is used, so 1500 ns gives 1.5 of the micro unit. INT64_MIN formats
  // without overflowing.
  struct {
    Duration d;
    const char* want;
  } cases[] = {
      {30min, "30m0s"},      {720h, "720h0m0s"},  {1h + 2min + 3s, "1h2m3s"},
      {2s, "2s"},            {1500ms, "1.5s"},    {1250ms, "1.25s"},
      {350ms, "350ms"},      {1500ns, "1.5\xC2\xB5s"}, {7ns, "7ns"},
      {0s, "0s"},            {-90s, "-1m30s"},    {60s, "1m0s"},
      {Duration(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.want;
}

TEST(Duration, Parse) {
  struct {
    // "us" and both multibyte unit spellings give 1000 ns each. A sign, a leading or trailing
    // point, and chained units all parse, and "0" needs no unit.
    const char* in;
    int64_t ns;
  } ok[] = {
      {"0", 0},          {"30m", 1800000000000},  {"1m30s", 90000000000}, {".5s", 500000000},
      {"1.5h", 5400000000000}, {"-2s", -2000000000}, {"+3ms", 3000000},  {"1\xC2\xB5s", 1000},
      {"1\xCE\xBCs", 1000}, {"4us", 4000},       {"1h2m3s4ms5us6ns", 3723004005006}, {"5.s", 5000000000},
  };
  for (const auto& c : ok) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d) << c.in << ": " << d.error().Message();
    EXPECT_EQ(d->count(), c.ns) << c.in;
  }
  struct {
    // A number with no unit, an unknown unit, whitespace, a lone sign or point, and 2^63 ns (one
    // past int64) are all rejected. Non-ASCII bytes in a message are escaped as \x.
    const char* in;
    const char* msg;
  } bad[] = {
      {"30", "time: missing unit in duration \"30\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"", "time: invalid duration \"\""},
      {" 1s", "time: invalid duration \" 1s\""},
      {".s", "time: invalid duration \".s\""},
      {"-", "time: invalid duration \"-\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"2\xC3\xA5s", "time: unknown unit \"\\xc3\\xa5s\" in duration \"2\\xc3\\xa5s\""},
  };
  for (const auto& c : bad) {
    auto d = ParseDuration(c.in);
    ASSERT_FALSE(d) << c.in;
    EXPECT_EQ(d.error().Message(), c.msg);
  }
}

TEST(Duration, RoundHalvesAwayFromZero) {
  // Halves round away from zero, 1499 ms rounds down, and a multiple of 0 returns the input
  // unchanged.
  EXPECT_EQ(RoundDuration(1500ms, 1s), 2s);
  EXPECT_EQ(RoundDuration(-1500ms, 1s), -2s);
  EXPECT_EQ(RoundDuration(1499ms, 1s), 1s);
  EXPECT_EQ(RoundDuration(1234567ns, 1ms), 1ms);
  EXPECT_EQ(RoundDuration(7s, 0s), 7s);
  // Rounding past either end saturates instead of wrapping.
  EXPECT_EQ(RoundDuration(Duration(INT64_MAX - 1), 1h), Duration(INT64_MAX));
  EXPECT_EQ(RoundDuration(Duration(INT64_MIN + 1), 1h), Duration(INT64_MIN));
  EXPECT_EQ(RoundDuration(Duration(INT64_MAX), 2ns), Duration(INT64_MAX));
  // Truncation goes toward zero, so -1999 ms gives -1 s.
  EXPECT_EQ(TruncateDuration(1999ms, 1s), 1s);
  EXPECT_EQ(TruncateDuration(-1999ms, 1s), -1s);
}

}  // namespace
}  // namespace base
