#include "base/text.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace base {
namespace {

TEST(Text, TrimSpace) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0" "Smith\xC2\xA0", "Smith"},        // U+00A0, Windows-1252 0xA0 decoded
      {"\xE3\x80\x80x\xE2\x80\xA8", "x"},            // U+3000 and U+2028
      {"\xC2\x85" "a\x0B", "a"},                     // U+0085 and \v
      {"\xC2\xADx", "\xC2\xADx"},                    // soft hyphen is not space
      {"\xFF a \xFF", "\xFF a \xFF"},                // invalid bytes stay as they are
      {" \xE2\x80\x8B", "\xE2\x80\x8B"},             // U+200B is not white space
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(Text, CaseMapping) {
  struct {
    const char* in;
    const char* upper;
    const char* lower;
  } cases[] = {
      {"abc XYZ", "ABC XYZ", "abc xyz"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // été
      {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},      // ß has no one-rune upper case
      {"\xC3\xBF", "\xC5\xB8", "\xC3\xBF"},                              // ÿ <-> Ÿ (Windows-1252 0x9F)
      {"\xC5\xA0\xC5\x92\xC5\xBD", "\xC5\xA0\xC5\x92\xC5\xBD", "\xC5\xA1\xC5\x93\xC5\xBE"},  // Š Œ Ž
      {"\xC2\xB5", "\xCE\x9C", "\xC2\xB5"},                              // micro sign uppercases to Greek Mu
      {"\xC4\xB0", "\xC4\xB0", "i"},                                     // İ lowercases to plain i
      {"\xC7\x85", "\xC7\x84", "\xC7\x86"},                              // title-case Dž
      {"a\xFF" "b", "A\xEF\xBF\xBD" "B", "a\xEF\xBF\xBD" "b"},          // invalid byte becomes U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUpper(c.in), c.upper) << c.in;
    EXPECT_EQ(ToLower(c.in), c.lower) << c.in;
  }
}

TEST(Text, EqualFold) {
  struct {
    const char* s;
    const char* t;
    bool want;
  } cases[] = {
      {"Go", "GO", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"\xC3\xA9" "cole", "\xC3\x89" "COLE", true},
      {"k", "\xE2\x84\xAA", true},                     // Kelvin sign
      {"s", "\xC5\xBF", true},                         // long s
      {"\xC2\xB5", "\xCE\xBC", true},                  // micro sign and Greek mu
      {"\xC3\x9F", "\xE1\xBA\x9E", true},              // ß and capital sharp s
      {"\xC3\x9F", "ss", false},                       // simple folding only
      {"i", "\xC4\xB0", false},                        // dotted capital I has no simple fold
      {"\xC3\xBF", "\xC5\xB8", true},                  // ÿ and Ÿ
      {"\xC5\xA1", "\xC5\xA0", true},                  // š and Š
      {"a", "A\xCC\x81", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.s, c.t), c.want) << c.s << " / " << c.t;
    EXPECT_EQ(EqualFold(c.t, c.s), c.want) << c.t << " / " << c.s;
  }
}

TEST(Text, SimpleFoldOrbits) {
  // The orbit of K runs K -> k -> Kelvin sign -> K; İ folds to itself.
  EXPECT_EQ(SimpleFold('K'), U'k');
  EXPECT_EQ(SimpleFold('k'), U'\u212A');
  EXPECT_EQ(SimpleFold(U'\u212A'), U'K');
  EXPECT_EQ(SimpleFold(U'\u0130'), U'\u0130');
  EXPECT_EQ(SimpleFold('1'), U'1');
  EXPECT_EQ(SimpleFold(U'\u00E9'), U'\u00C9');
}

TEST(Text, IsPrint) {
  struct {
    char32_t r;
    bool want;
  } cases[] = {
      {' ', true},        {'~', true},       {0x7F, false},     {0x1F, false},   {0x85, false},
      {0xA0, false},      {0xA1, true},      {0xAD, false},     {0xE9, true},    {0x2028, false},
      {0x200B, false},    {0x3000, false},   {0x20AC, true},    {0x0301, true},  {0xFEFF, false},
      {0x1F600, true},    {0xE000, false},   {0x0378, false},   {0x10FFFF, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPrint(c.r), c.want) << std::hex << static_cast<uint32_t>(c.r);
}

TEST(Text, Fields) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Fields("  a  b\tc\n"), (V{"a", "b", "c"}));
  EXPECT_EQ(Fields("x\xC2\xA0y\xE2\x80\x83z"), (V{"x", "y", "z"}));  // U+00A0, U+2003
  EXPECT_EQ(Fields(" \t "), V{});
  EXPECT_EQ(Fields("\xFF \xFE"), (V{"\xFF", "\xFE"}));
}

TEST(Text, TruncateRunes) {
  struct {
    const char* in;
    size_t n;
    const char* want;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"ab", 5, "ab"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},   // never cuts inside é
      {"\xE2\x82\xAC" "x", 1, "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80!", 1, "\xF0\x9F\x98\x80"},
      {"\xFF\xFEz", 2, "\xFF\xFE"},                          // each bad byte is one rune
      {"\xE2\x82" "x", 1, "\xE2"},                           // a cut-off sequence is bytes
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateRunes(c.in, c.n), c.want) << c.in << " " << c.n;
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(Text, ShowingControls) {
  EXPECT_EQ(ShowingControls("a\r\n\tb\x1b[2J\x07" "c\xc2\x9b" "d\xc2\xa0" "\x7f"), "a\\r\n\tb\\x1b[2J\\x07c\\u009bd\xc2\xa0\\x7f");
  EXPECT_EQ(ShowingControls(std::string("x\0y", 3)), "x\\x00y");
  EXPECT_EQ(ShowingControls("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace base
