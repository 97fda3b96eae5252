#include "bms/node_list.h"

#include <string>

#include <gtest/gtest.h>

#include "bms/node.h"
#include "tree_text.h"

namespace bms {
namespace {

using treetext::textOf;
using treetext::treeOf;

std::string names(const Nodes& list) {
  std::string out;
  for (const Node& n : list) out += (out.empty() ? "" : " ") + textOf(n);
  return out;
}

// The edits the tree makes, each read back whole: growth past the room,
// an item of the list appended to itself as the room moves, insertion at
// the front, erasure of one and of a run, and erase_if.
TEST(NodeList, EditsKeepEveryItemAndItsOrder) {
  Nodes list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  list.reserve(5);
  for (int i = 0; i < 5; ++i) list.push_back(Node{"N", std::to_string(i), {}});
  ASSERT_EQ(list.size(), list.capacity());
  list.push_back(list.front());
  EXPECT_EQ(names(list), "N=0 N=1 N=2 N=3 N=4 N=0");
  list.insert(list.begin(), Node{"F", "", {}});
  list.erase(list.begin() + 2);
  list.erase(list.begin() + 3, list.begin() + 5);
  EXPECT_EQ(names(list), "F N=0 N=2 N=0");
  EXPECT_EQ(erase_if(list, [](const Node& n) { return n.Text == "0"; }), 2u);
  EXPECT_EQ(names(list), "F N=2");
  EXPECT_EQ(textOf(*list.rbegin()), "N=2");
  list.clear();
  EXPECT_TRUE(list.empty());
}

// A list may take a list from below itself, by move or by copy, and a copy
// is deep.
TEST(NodeList, AssignedFromBelowItself) {
  Node a = treeOf("R{A{B{C=1} D=2}}");
  a.Children = std::move(a.Children[0].Children);
  EXPECT_EQ(textOf(a), "R{B{C=1} D=2}");
  Node b = treeOf("R{A{B{C=1} D=2}}");
  b.Children = b.Children[0].Children;
  EXPECT_EQ(textOf(b), "R{B{C=1} D=2}");
  Node copy = b.clone();
  copy.Children[0].Children[0].Text = "changed";
  EXPECT_EQ(textOf(b), "R{B{C=1} D=2}");
  b.Children = {Node{"X", "", {}}};
  EXPECT_EQ(textOf(b), "R{X}");
}

}  // namespace
}  // namespace bms
