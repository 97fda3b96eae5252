#include "ems/field_values.h"

#include <gtest/gtest.h>

namespace ems {
namespace {

using V = dbf::TypedValue;

// Two records of one table share its names; a name added to one is its own.
TEST(FieldValues, RecordsShareNamesUntilOneAddsAName) {
  auto names = std::make_shared<FieldValues::Names>(FieldValues::Names{"A", "C"});
  FieldValues one(names, {V::OfInt(1), V::OfText("x")});
  FieldValues two(names, {V::OfInt(2), V()});

  one["B"] = V::OfBool(true);
  std::vector<std::string> seen;
  for (const auto& [name, v] : one) seen.push_back(name + "=" + v.String());
  EXPECT_EQ(seen, (std::vector<std::string>{"A=1", "B=true", "C=x"})) << "in name order";
  EXPECT_FALSE(two.contains("B"));
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(two.find("A")->second, V::OfInt(2));
  EXPECT_EQ(two.find("AA"), two.end());

  two.emplace("A", V::OfInt(9));  // kept, as a map keeps it
  EXPECT_EQ(two.at("A"), V::OfInt(2));
  EXPECT_EQ(FieldValues(names, {V::OfInt(2), V()}), two);
  EXPECT_EQ(FieldValues({{"A", V::OfInt(2)}, {"C", V()}}), two) << "equal whether the names are shared or not";
  EXPECT_NE(FieldValues({{"A", V::OfInt(2)}, {"D", V()}}), two);
}

}  // namespace
}  // namespace ems
