/*
 * Checks Decimal: parsing text into a plain decimal string, exact sums and products past the range
 * of int64 and double, and rounding to a number of places. plain() and of() wrap Parse so that a
 * rejected input reads as "none" or fails the test.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

std::string plain(std::string_view s) {
  auto d = Decimal::Parse(s);
  return d ? d->String() : "none";
}

// A rejected input fails the test but still returns a default Decimal, so the remaining
// expectations run.
Decimal of(std::string_view s) {
  auto d = Decimal::Parse(s);
  EXPECT_TRUE(d) << s;
  return d ? *d : Decimal();
}

TEST(Decimal, ParseGivesThePlainForm) {
  struct Case {
    // Signs, leading zeros and trailing fraction zeros are dropped, and negative zero prints as 0.
    // Exponents are applied. kMaxDigits nines are accepted and one more is rejected. An
    // out-of-range exponent is rejected, but 0e99999 is accepted. Spaces, commas, hex, inf and
    // repeated signs or points are rejected.
    std::string in, want;
  } cases[] = {
      {"99999999999999999999", "99999999999999999999"},
      {"0.12345678901234567891", "0.12345678901234567891"},
      {"+0012.50", "12.5"},
      {"-412.50", "-412.5"},
      {"-0.00", "0"},
      {"000", "0"},
      {".5", "0.5"},
      {"7.", "7"},
      {"1.5E3", "1500"},
      {"125e-2", "1.25"},
      {"-1e-3", "-0.001"},
      {"0e99999", "0"},
      {std::string(Decimal::kMaxDigits, '9'), std::string(Decimal::kMaxDigits, '9')},
      // nothing a number field may not spell, and nothing absurdly long
      {"1e2000", "none"},
      {"1e-2000", "none"},
      {std::string(Decimal::kMaxDigits + 1, '9'), "none"},
      {"", "none"},
      {".", "none"},
      {"-", "none"},
      {"1e", "none"},
      {" 1", "none"},
      {"1 000", "none"},
      {"1,5", "none"},
      {"0x1A", "none"},
      {"inf", "none"},
      {"*****", "none"},
      {"--1", "none"},
      {"1.2.3", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain(c.in), c.want) << c.in;
}

TEST(Decimal, SumsProductsAndRounding) {
  EXPECT_EQ((of("99999999999999999999") + of("0.01")).String(), "99999999999999999999.01");
  // 0.1 + 0.2 is exactly 0.3 because the decimal digits are held exactly.
  EXPECT_EQ((of("0.1") + of("0.2")).String(), "0.3");
  EXPECT_EQ((of("12.5") + of("-20.75")).String(), "-8.25");
  EXPECT_EQ((of("-3.10") + of("3.1")).String(), "0");
  EXPECT_EQ((of("99999999999999999999") * of("2")).String(), "199999999999999999998");
  EXPECT_EQ((of("61.20") * of("2")).String(), "122.4");
  EXPECT_EQ((of("-0.5") * of("0.5")).String(), "-0.25");
  EXPECT_EQ((of("325") * of("0")).String(), "0");
  // Rounding takes halves away from zero, both ways: 2.675 gives 2.68 and -2.675 gives -2.68.
  // -0.004 rounds to an unsigned 0, 9.995 carries to 10, and 12.3 is not padded to two places.
  struct Case {
    const char* in;
    int places;
    const char* want;
  } rounded[] = {
      {"2.675", 2, "2.68"},  // exactly a half, where binary 2.675 lies below it
      {"-2.675", 2, "-2.68"}, {"2.674999", 2, "2.67"}, {"0.004", 2, "0"},
      {"-0.004", 2, "0"},    {"0.005", 2, "0.01"},    {"9.995", 2, "10"},
      {"1.5", 0, "2"},       {"12.3", 2, "12.3"},
  };
  for (const Case& c : rounded) EXPECT_EQ(of(c.in).Rounded(c.places).String(), c.want) << c.in << " to " << c.places;
}

}  // namespace
}  // namespace base
