#include "bms/element_name.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bms/schema_order.h"

namespace bms {
namespace {

// Kept or not, a name reads, compares, copies and moves as its text, and a
// copy outlives what it was copied from.
TEST(ElementName, ActsAsItsText) {
  embeddedSchemaOrder();
  for (std::string text : {"DamageLineInfo", "NoSuchElementAnywhere_x1", ""}) {
    SCOPED_TRACE(text);
    ElementName copy;
    {
      ElementName a(text);
      EXPECT_EQ(a, text);
      EXPECT_EQ(a.size(), text.size());
      EXPECT_EQ(a.empty(), text.empty());
      EXPECT_EQ("<" + a + ">", "<" + text + ">");
      EXPECT_EQ(fmt::format("[{}]", a), "[" + text + "]");
      copy = a;
      ElementName moved(std::move(a));
      EXPECT_EQ(moved, text);
      EXPECT_TRUE(a.empty());  // NOLINT: a moved-from name is empty
    }
    EXPECT_EQ(copy.view(), text);
    EXPECT_EQ(ElementName(copy), copy);
    copy = "Other";
    EXPECT_EQ(copy, "Other");
  }
  EXPECT_LT(ElementName("A"), "B");
  EXPECT_NE(ElementName("A"), ElementName("AB"));
}

// The schema order's names are shared by every element of that name; a
// name no document of ours holds is the element's own copy.
TEST(ElementName, OnlyOurDocumentsNamesAreShared) {
  embeddedSchemaOrder();
  EXPECT_EQ(ElementName("DamageLineInfo").view().data(), ElementName("DamageLineInfo").view().data());
  const size_t kept = KeptElementNames();
  for (int i = 0; i < 5000; ++i) {
    ElementName made("Made" + std::to_string(i));
    EXPECT_NE(made.view().data(), ElementName(made.view()).view().data());
  }
  EXPECT_EQ(KeptElementNames(), kept);
}

// However many names are kept, the table stops at its bound and every name
// still reads as its text. In a child process, so that the names this
// keeps stay out of the other tests' table.
TEST(ElementNameDeathTest, TheTableIsBounded) {
  EXPECT_EXIT(
      {
        for (int i = 0; i < 100000; ++i) KeepElementName("Kept" + std::to_string(i));
        bool read = ElementName("Kept99999") == "Kept99999" && ElementName("Kept7") == "Kept7";
        std::exit(KeptElementNames() <= 4096 && read ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Names are kept while other threads make and compare elements' names.
TEST(ElementName, KeepingWhileOthersRead) {
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("Shared" + std::to_string(i));
  std::vector<std::thread> readers;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        for (const std::string& n : names)
          if (ElementName(n) != n) ++wrong[t];
    });
  for (const std::string& n : names) KeepElementName(n);
  for (std::thread& r : readers) r.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(ElementName(names[5]).view().data(), ElementName(names[5]).view().data());
}

}  // namespace
}  // namespace bms
