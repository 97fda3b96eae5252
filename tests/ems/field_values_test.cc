/*
 * Checks FieldValues, a record's values looked up by field name. Records of one table can share
 * one name list through a shared_ptr, with values held by position. Setting a name the list lacks
 * gives that record its own names and leaves its siblings alone. Iteration runs in name order, and
 * equality compares names and values whether or not the list is shared.
 */
#include "ems/field_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace ems {
namespace {

using V = dbf::TypedValue;

// Two records of one table share its names; a name added to one is its own.
TEST(FieldValues, RecordsShareNamesUntilOneAddsAName) {
  // Both records below point at this one list; their values line up with "A" and "C" by position.
  auto names = std::make_shared<FieldValues::Names>(FieldValues::Names{"A", "C"});
  FieldValues one(names, {V::OfInt(1), V::OfText("x")});
  FieldValues two(names, {V::OfInt(2), V()});

  // "B" is new, so only `one` gains it, and it is met between A and C.
  one.Set("B", V::OfBool(true));
  std::vector<std::string> seen;
  for (const auto& [name, v] : one) seen.push_back(name + "=" + v.String());
  EXPECT_EQ(seen, (std::vector<std::string>{"A=1", "B=true", "C=x"})) << "in name order";
  EXPECT_FALSE(two.contains("B"));
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(two.find("A")->second, V::OfInt(2));
  EXPECT_EQ(two.find("AA"), two.end());
  EXPECT_EQ(two.get("AA"), std::nullopt);

  // An existing name changes only the value; two keeps the shared list.
  two.Set("C", V::OfText("y"));
  EXPECT_EQ(two.at("C"), V::OfText("y"));
  EXPECT_EQ(two.at("A"), V::OfInt(2));
  EXPECT_EQ(FieldValues(names, {V::OfInt(2), V::OfText("y")}), two);
  // Records are equal here although this one builds its own names from pairs.
  EXPECT_EQ(FieldValues({{"A", V::OfInt(2)}, {"C", V::OfText("y")}}), two) << "equal whether the names are shared or not";
  EXPECT_NE(FieldValues({{"A", V::OfInt(2)}, {"D", V::OfText("y")}}), two);
  EXPECT_EQ(FieldValues().begin(), FieldValues().end());
}

// What a record is given it reads back, of every kind and at every length,
// found by name and met in turn, whatever stands before it.
TEST(FieldValues, ReadsBackEveryValueItHolds) {
  // Each kind of value at its edges: empty text, an embedded zero byte, long text and memo, signed
  // integer limits, negative zero, reals with their source text, and a zero date.
  const V values[] = {
      V(),
      V::OfText(""),
      V::OfText(std::string("a\0b", 3)),
      V::OfText(std::string(200, 'x')),  // a length of two bytes
      V::OfMemo(std::string(70000, 'm')),
      V::OfInt(0),
      V::OfInt(-1),
      V::OfInt(63),
      V::OfInt(-64),
      V::OfInt(std::numeric_limits<int64_t>::max()),
      V::OfInt(std::numeric_limits<int64_t>::min()),
      V::OfReal(-0.0),
      V::OfReal(12.5, "12.5"),
      V::OfReal(1e20, "99999999999999999999"),
      V::OfBool(true),
      V::OfBool(false),
      V::OfTime(dbf::Date(2026, 2, 28)),
      V::OfTime(dbf::Date()),
  };
  auto names = std::make_shared<FieldValues::Names>();
  std::vector<V> given;
  for (const V& v : values) {
    // Names F100, F101, ... rise in the order the values are given, so name order equals given
    // order and index k follows the iteration.
    names->push_back("F" + std::to_string(100 + names->size()));
    given.push_back(v);
  }
  const FieldValues r(names, given);
  size_t k = 0;
  for (const auto& [name, v] : r) {
    ASSERT_LT(k, given.size());
    EXPECT_EQ(name, (*names)[k]);
    EXPECT_EQ(v, given[k]) << name;
    EXPECT_EQ(r.at(name), given[k]) << name;
    ++k;
  }
  EXPECT_EQ(k, given.size());
  // Mapping every value to itself must give back an equal record.
  EXPECT_EQ(r.Mapped([](const std::string&, const V& v) { return v; }), r);
  FieldValues copy = r;
  // Changing one copy's middle value must not move its neighbours or touch the original.
  copy.Set("F105", V::OfText("changed"));
  EXPECT_EQ(copy.at("F104"), given[4]);
  EXPECT_EQ(copy.at("F106"), given[6]);
  EXPECT_EQ(r.at("F105"), given[5]) << "a copy is changed alone";
}

}  // namespace
}  // namespace ems
