#include "bms/element_text.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace bms {
namespace {

// In place or in a block of its own, a text reads, compares, copies and
// moves as its characters, a NUL among them, and a copy outlives what it
// was copied from.
TEST(ElementText, ActsAsItsCharacters) {
  for (size_t n : {0, 1, 14, 15, 16, 17, 4000}) {
    std::string want;
    for (size_t i = 0; i < n; ++i) want += static_cast<char>(i % 7 == 3 ? '\0' : 'a' + i % 26);
    SCOPED_TRACE(n);
    ElementText copy = "before";
    {
      ElementText t(want);
      EXPECT_EQ(t, want);
      EXPECT_EQ(t.size(), n);
      EXPECT_EQ(t.empty(), n == 0);
      EXPECT_EQ("<" + t + ">", "<" + want + ">");
      EXPECT_EQ(fmt::format("{}", t), want);
      copy = t;
      ElementText moved(std::move(t));
      EXPECT_EQ(moved, want);
      EXPECT_TRUE(t.empty());  // NOLINT: a moved-from text is empty
      t = moved;
      moved = std::move(t);
      EXPECT_EQ(moved.str(), want);
    }
    EXPECT_EQ(copy.view(), want);
    copy.clear();
    EXPECT_TRUE(copy.empty());
  }
}

}  // namespace
}  // namespace bms
