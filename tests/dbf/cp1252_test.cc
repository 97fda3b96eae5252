/*
 * Checks DecodeCP1252 byte by byte: ASCII and NUL pass through untrimmed, defined high bytes
 * become their code points, and undefined ones become U+FFFD.
 */
#include "dbf/cp1252.h"

#include <gtest/gtest.h>

namespace dbf {
namespace {

TEST(DecodeCP1252, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {std::string("a\0 b  ", 6), std::string("a\0 b  ", 6)},  // nothing trimmed
      {"\x80", "\u20AC"},
      {"\x81", "\uFFFD"},
      {"\xE9", "\u00E9"},
      {"\xA0", "\u00A0"},
      {"\xFF", "\u00FF"},
      {"\x8D\x8F\x90\x9D", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x9F", "\u0178"},
      {"\x92", "\u2019"},
      {"Caf\xE9 \x80" "5", "Caf\u00E9 \u20AC5"},
  };
  // PrintToString shows the raw input bytes escaped when a case fails.
  for (const Case& c : cases) EXPECT_EQ(DecodeCP1252(c.in), c.want) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace dbf
