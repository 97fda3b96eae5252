/*
 * Tests the helpers shared by the rule code. zero and number read a named leaf of a block, digits
 * keeps digit characters, hoist lifts an indicator from child blocks to their holder,
 * Node::signature compares blocks while ignoring qualifiers, and walk visits a tree. The leaf and
 * block helpers build Nodes in {Name, Text, Children} order, so each case states its tree inline.
 */
#include <gtest/gtest.h>

#include "bms/rules.h"

namespace bms {
namespace {

Node leaf(std::string name, std::string text) { return Node{std::move(name), std::move(text), {}}; }
Node block(std::string name, Nodes children) { return Node{std::move(name), "", std::move(children)}; }

TEST(RuleHelpers, ZeroAndNumber) {
  struct Case {
    const char* text;
    bool zero;
    double number;
  } cases[] = {
      {"", true, 0},      {"0", true, 0},        {"0.00", true, 0},   {".", true, 0},
      {" 0.0 ", true, 0}, {"-0", false, -0.0},   {"00.5", false, 0.5}, {"abc", false, 0},
      {"12.5", false, 12.5}, {" -3 ", false, -3}, {"+4", false, 4},   {"1e2", false, 100},
  };
  for (const Case& c : cases) {
    // A decoy V comes first, so these results prove that the last V is read: reading "ignored"
    // would make the empty case non-zero.
    Node e = block("X", {leaf("V", "ignored"), leaf("V", c.text)});
    // Empty text, "." and padded zeros all count as zero. "-0" is not zero although its number is
    // -0.0, and "abc" is not zero although its number is 0.
    EXPECT_EQ(zero(e, "V"), c.zero) << c.text;
    EXPECT_EQ(number(e, "V"), c.number) << c.text;
  }
  Node empty = block("X", {});
  // A missing leaf counts as zero with number 0.
  EXPECT_TRUE(zero(empty, "V"));
  EXPECT_EQ(number(empty, "V"), 0);
  // Only the digit characters are kept: "S01-x9" gives "019".
  EXPECT_EQ(digits("S01-x9"), "019");
}

TEST(RuleHelpers, HoistKeepsTheHoldersOwnIndicator) {
  Node holder = block("Owner", {block("Party", {leaf("OwnerInd", "true"), leaf("Name", "a")}),
                                block("Party", {leaf("OwnerInd", "false")})});
  // After the hoist, the holder ends with a single OwnerInd holding true, appended after both
  // parties. The first Party keeps only Name, and the second Party is left empty.
  hoist(holder, "Party", "OwnerInd");
  ASSERT_EQ(holder.Children.size(), 3u);
  EXPECT_EQ(holder.Children[2].Name, "OwnerInd");
  EXPECT_EQ(holder.Children[2].Text, "true");
  EXPECT_EQ(holder.Children[0].Children.size(), 1u);
  EXPECT_TRUE(holder.Children[1].Children.empty());

  Node had = block("Owner", {leaf("OwnerInd", "Y"), block("Party", {leaf("OwnerInd", "true")})});
  // When the holder already has an indicator, its Y is kept and no second OwnerInd is added.
  hoist(had, "Party", "OwnerInd");
  ASSERT_EQ(had.childrenNamed("OwnerInd").size(), 1u);
  EXPECT_EQ(had.lastChild("OwnerInd")->Text, "Y");
}

TEST(RuleHelpers, SignatureIgnoresQualifiers) {
  Node a = block("Communications", {leaf("CommQualifier", "HA"), block("Address", {leaf("City", "X")})});
  Node b = block("Communications", {block("Address", {leaf("City", "X")})});
  Node c = block("Communications", {block("Address", {leaf("City", "Y")})});
  EXPECT_EQ(a.signature(), b.signature());
  EXPECT_NE(a.signature(), c.signature());
  // The signature format closes every element with "</>", and the CommQualifier leaf is left out
  // of it.
  EXPECT_EQ(b.signature(), "<Communications><Address><City>X</></></>");
}

TEST(RuleHelpers, WalkDescendsIntoTheRebuiltList) {
  Node root = block("R", {block("W", {leaf("A", "1")})});
  std::vector<std::string> seen;
  // The callback runs on a node before its children are read, so replacing R's children means N
  // and B are visited while W and A never are.
  walk(root, [&](Node& e) {
    seen.emplace_back(e.Name);
    if (e.Name == "R") e.Children = {block("N", {leaf("B", "2")})};
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"R", "N", "B"}));
}

}  // namespace
}  // namespace bms
