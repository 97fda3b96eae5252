/*
 * Checks formatting helpers in Go's style. Quote and QuoteASCII escape strings, FormatReal gives
 * the shortest real form, and FormatFixed gives a fixed number of places. FormatList, FormatMap
 * and FormatValue compose values into text recursively, and PadRight and PadLeft pad by rune
 * count.
 */
#include "base/gofmt.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/gotime.h"

namespace base {
namespace {

TEST(GoFmt, Quote) {
  struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5", "\"caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\""},
      {"a\xC2\xA0" "b", R"("a\u00a0b")"},          // no-break space is not printable
      {"\xC2\xAD\xC2\x85", R"("\u00ad\u0085")"},
      {"\xE2\x80\xA8\xEF\xBB\xBF", R"("\u2028\ufeff")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},        // a format character above the BMP
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xFF\xC3", R"("\xff\xc3")"},                  // invalid bytes one by one
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},          // a surrogate is invalid UTF-8
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},           // a real U+FFFD is printable
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(GoFmt, QuoteASCII) {
  // QuoteASCII escapes every byte outside printable ASCII as lowercase \x, a line feed included,
  // and still escapes quotes and backslashes.
  EXPECT_EQ(QuoteASCII("1d"), R"("1d")");
  EXPECT_EQ(QuoteASCII("a\"\\"), R"("a\"\\")");
  EXPECT_EQ(QuoteASCII("\xC2\xB5s\n"), R"("\xc2\xb5s\x0a")");
  EXPECT_EQ(QuoteASCII("\xFFx"), R"("\xffx")");
}

TEST(GoFmt, FormatReal) {
  // Shortest digits are used, in exponent form when the decimal exponent is below -4 or at least
  // 6. So 100000 (exponent 5) and 0.0001 (exponent -4) print plain, while 1e6, 1234567.0 and
  // 0.00001 switch to e form with at least two exponent digits.
  struct {
    double v;
    const char* want;
  } cases[] = {
      {1234567.0, "1.234567e+06"},
      {1e6, "1e+06"},
      {100000.0, "100000"},
      {123456.5, "123456.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {42.0, "42"},
      {1e21, "1e+21"},
      {1.5e-300, "1.5e-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatReal(c.v), c.want) << c.want;
}

TEST(GoFmt, FormatFixed) {
  // The binary value is what gets rounded, so 2.675 gives 2.67, unlike Decimal.Rounded. Exact
  // halves go to even: 0.125 gives 0.12 and 1234.5 gives 1234. The sign of -0.004 survives as
  // -0.00.
  struct {
    double v;
    int prec;
    const char* want;
  } cases[] = {
      {2.675, 2, "2.67"},   // the double below the half
      {1.005, 2, "1.00"},
      {0.125, 2, "0.12"},   // exact half goes to even
      {0.375, 2, "0.38"},
      {1234.5, 0, "1234"},
      {-0.004, 2, "-0.00"},
      {1e20, 2, "100000000000000000000.00"},
      {99.995, 2, "100.00"},
      {3.0, 3, "3.000"},
      {std::nan(""), 2, "NaN"},
      {-std::numeric_limits<double>::infinity(), 2, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.v, c.prec), c.want) << c.want;
}

TEST(GoFmt, Values) {
  // Lists are space-separated in brackets, and map keys are sorted bytewise, which puts K0 before
  // k1.
  EXPECT_EQ(FormatList({"a", "b", "c"}), "[a b c]");
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatMap({{"k2", "v2"}, {"k1", "v1"}, {"K0", "x"}}), "map[K0:x k1:v1 k2:v2]");
  EXPECT_EQ(FormatMap({}), "map[]");

  // Empty optionals print <nil>, and a C string prints as text rather than as a bool. Doubles go
  // through FormatReal and errors print their message. Containers nest, an int-keyed map sorts
  // numerically (9 before 10), and Duration and Time use their own forms.
  EXPECT_EQ(FormatValue(std::nullopt), "<nil>");
  EXPECT_EQ(FormatValue(std::optional<std::string>()), "<nil>");
  EXPECT_EQ(FormatValue(std::optional<int>(7)), "7");
  EXPECT_EQ(FormatValue(true), "true");
  EXPECT_EQ(FormatValue("text"), "text");  // not taken for a bool
  EXPECT_EQ(FormatValue(int64_t{-12}), "-12");
  EXPECT_EQ(FormatValue(1234567.0), "1.234567e+06");
  EXPECT_EQ(FormatValue(Error("open x: denied")), "open x: denied");
  EXPECT_EQ(FormatValue(std::vector<double>{0.5, 1e6}), "[0.5 1e+06]");
  EXPECT_EQ(FormatValue(std::map<std::string, std::vector<std::string>>{{"b", {"x", "y"}}, {"a", {}}}),
            "map[a:[] b:[x y]]");
  EXPECT_EQ(FormatValue(std::map<int, bool>{{10, true}, {9, false}}), "map[9:false 10:true]");
  EXPECT_EQ(FormatValue(std::vector<Duration>{std::chrono::minutes(30), std::chrono::milliseconds(1250)}),
            "[30m0s 1.25s]");
  EXPECT_EQ(FormatValue(std::vector<Time>{Time::FromUnix(1740787200)}), "[2025-03-01 00:00:00 +0000 UTC]");
}

TEST(GoFmt, PaddingCountsRunes) {
  // Width counts runes rather than bytes, so a 3-rune, 5-byte string gets 2 spaces. An invalid
  // byte counts as one rune, and longer input is returned unchanged.
  struct {
    const char* in;
    size_t width;
    const char* right;
    const char* left;
  } cases[] = {
      {"ab", 5, "ab   ", "   ab"},
      {"\xC3\xA9t\xC3\xA9", 5, "\xC3\xA9t\xC3\xA9  ", "  \xC3\xA9t\xC3\xA9"},  // 3 runes, 5 bytes
      {"toolong", 3, "toolong", "toolong"},
      {"\xFF", 2, "\xFF ", " \xFF"},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PadRight(c.in, c.width), c.right) << c.in;
    EXPECT_EQ(PadLeft(c.in, c.width), c.left) << c.in;
  }
}

}  // namespace
}  // namespace base
