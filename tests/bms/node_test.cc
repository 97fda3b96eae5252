/*
 * Tests Node's path setter and getter, Count and Prune, and WriteXML's layout, escaping, character
 * replacement and name checking. Set opens a new block when the leaf a path would fill already
 * holds text, Get succeeds only for non-empty text, Prune drops empty branches, and WriteXML
 * writes the tree under the BMS namespace with two-space indentation.
 */
#include "bms/node.h"

#include <sstream>

#include <gtest/gtest.h>

namespace bms {
namespace {

// Builds a path of element names from a braced list, so cases read as P({"A", "B"}).
std::vector<std::string> P(std::initializer_list<const char*> names) { return {names.begin(), names.end()}; }

// A compact picture of a tree: Name[text](children...).
std::string shape(const Node& n) {
  std::string s = n.Name.str();
  if (!n.Text.empty()) s += "[" + n.Text + "]";
  if (!n.Children.empty()) {
    s += "(";
    for (size_t i = 0; i < n.Children.size(); i++) s += (i ? " " : "") + shape(n.Children[i]);
    s += ")";
  }
  return s;
}

// Writes a tree to a string and fails the calling test if WriteXML reports an error.
std::string xml(const Node& n) {
  std::ostringstream out;
  auto st = n.WriteXML(out);
  EXPECT_TRUE(st.has_value()) << st.error().Message();
  return out.str();
}

// When the leaf already holds text, Set adds a new sibling of the leaf's parent (of the leaf
// itself for a one-name path) and fills under it; later paths follow the newest block. E.g.
// A/B/C=1 then A/B/C=2 gives one A with two B's; an empty path changes nothing.
TEST(NodeSetTest, FilledPathsOpenNewBlocks) {
  struct Case {
    std::vector<std::pair<std::vector<std::string>, std::string>> sets;
    std::string want;
  } cases[] = {
      {{{P({"A", "B", "C"}), "1"}, {P({"A", "B", "C"}), "2"}}, "R(A(B(C[1]) B(C[2])))"},
      {{{P({"C"}), "1"}, {P({"C"}), "2"}}, "R(C[1] C[2])"},
      {{{P({"A", "B", "C"}), "1"}, {P({"A", "B", "D"}), "2"}, {P({"A", "B", "C"}), "3"}},
       "R(A(B(C[1] D[2]) B(C[3])))"},
      // Each record's first value opens its block; later values follow it.
      {{{P({"L", "N"}), "1"}, {P({"L", "P", "T"}), "x"}, {P({"L", "N"}), "2"}, {P({"L", "P", "T"}), "y"}},
       "R(L(N[1] P(T[x])) L(N[2] P(T[y])))"},
      {{{P({}), "ignored"}}, "R"},
  };
  for (const auto& c : cases) {
    Node root{"R", "", {}};
    for (const auto& [path, text] : c.sets) root.Set(path, text);
    EXPECT_EQ(shape(root), c.want);
  }
}

// Count includes the root and the empty E: R, A, B and E make 4. Get fails on empty text just as
// on a missing path, and Prune removes E and returns true while something remains below the root.
TEST(NodeTest, GetPruneCount) {
  Node root{"R", "", {}};
  root.Set(P({"A", "B"}), "x");
  root.Set(P({"A", "E"}), "");
  std::string text;
  EXPECT_TRUE(root.Get(P({"A", "B"}), &text));
  EXPECT_EQ(text, "x");
  EXPECT_FALSE(root.Get(P({"A", "E"}), &text));
  EXPECT_FALSE(root.Get(P({"A", "Z", "B"}), &text));
  EXPECT_EQ(root.Count(), 4);
  EXPECT_TRUE(root.Prune());
  EXPECT_EQ(shape(root), "R(A(B[x]))");

  Node lonely{"R", "", {}};
  lonely.Set(P({"A", "B"}), "");
  EXPECT_FALSE(lonely.Prune());
  EXPECT_EQ(shape(lonely), "R");
}

// Repeated leaves stay in order, text of an element that also has children is written on its own
// line before them, the empty D is left out, and the five XML special characters are escaped.
TEST(WriteXMLTest, Layout) {
  Node root{"VehicleDamageEstimateAddRq", "", {}};
  root.Set(P({"A"}), "one");
  root.Set(P({"A"}), "two & <three>");
  root.Set(P({"B", "C"}), "say \"hi\" it's");
  root.lastChild("B")->Text = "mixed";
  root.Set(P({"D"}), "");
  EXPECT_EQ(xml(root),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<VehicleDamageEstimateAddRq xmlns=\"http://www.cieca.com/BMS\">\n"
            "  <A>one</A>\n"
            "  <A>two &amp; &lt;three&gt;</A>\n"
            "  <B>\n"
            "    mixed\n"
            "    <C>say &quot;hi&quot; it&apos;s</C>\n"
            "  </B>\n"
            "</VehicleDamageEstimateAddRq>\n");
  // A root with no text and no children writes only the declaration.
  EXPECT_EQ(xml(Node{"R", "", {}}), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

  std::ostringstream out;
  Node styled{"R", "t", {}};
  // The second argument adds a stylesheet instruction after the declaration; a root holding only
  // text is written on one line.
  ASSERT_TRUE(styled.WriteXML(out, "s.xsl").has_value());
  EXPECT_EQ(out.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>\n"
            "<R xmlns=\"http://www.cieca.com/BMS\">t</R>\n");
}

// Control characters other than tab, CR and LF, and bytes that are not valid UTF-8, are written as
// the replacement character, while valid UTF-8 passes through.
TEST(WriteXMLTest, ForbiddenCharactersBecomeReplacementCharacters) {
  Node root{"R", "", {}};
  root.Set(P({"T"}), std::string("end\x1A of\tfile\r\n\x01") + "\xC3\xA9\xFF");
  EXPECT_EQ(xml(root),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R xmlns=\"http://www.cieca.com/BMS\">\n"
            "  <T>end\xEF\xBF\xBD of\tfile\r\n\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD</T>\n</R>\n");
  EXPECT_EQ(escape("a\x1A<"), "a\x1A&lt;");  // escape alone changes only the five
}

// A leading digit, a blank, an empty name, a prefix and a non-ASCII letter are each refused, both
// by validName and by WriteXML with a message naming the element.
TEST(WriteXMLTest, IllegalNamesAreRefused) {
  for (const char* name : {"1st", "has blank", "", "ns:name", "caf\xC3\xA9"}) {
    EXPECT_FALSE(validName(name)) << name;
    Node root{"R", "", {}};
    root.Children.push_back(Node{name, "x", {}});
    std::ostringstream out;
    auto st = root.WriteXML(out);
    ASSERT_FALSE(st.has_value()) << name;
    EXPECT_EQ(st.error().Message(),
              "refusing to write an element named \"" + std::string(name) + "\": not a legal XML name");
  }
  // Dots, hyphens, later digits and underscores are accepted, and an underscore may come first.
  EXPECT_TRUE(validName("Line.Num-2_x"));
  EXPECT_TRUE(validName("_a"));
}

// A stream already in a bad state makes WriteXML report failure.
TEST(WriteXMLTest, FailingStream) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  Node root{"R", "x", {}};
  EXPECT_FALSE(root.WriteXML(out).has_value());
}

}  // namespace
}  // namespace bms
