// Helpers for the repair rule tests. A compact text form of element trees:
//   Name=text   a leaf;  Name="two words"  a leaf with blanks;
//   Name{A=1 B{C=2}}  a block with its children in order.
// treeOf parses it (REQUIRES: well-formed input); textOf prints a tree the
// same way, so a test compares one line instead of walking nodes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bms/node.h"
#include "bms/schema_order.h"

namespace bms::treetext {

inline Node parseNode(std::string_view s, size_t& i) {
  Node n;
  size_t start = i;
  while (i < s.size() && s[i] != '=' && s[i] != '{' && s[i] != '}' && s[i] != ' ') i++;
  n.Name = s.substr(start, i - start);
  if (i < s.size() && s[i] == '=') {
    i++;
    if (i < s.size() && s[i] == '"') {
      size_t end = s.find('"', i + 1);
      n.Text = std::string(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t start = i;
      while (i < s.size() && s[i] != '}' && s[i] != ' ') i++;
      n.Text = s.substr(start, i - start);
    }
  }
  if (i < s.size() && s[i] == '{') {
    i++;
    while (i < s.size() && s[i] != '}') {
      if (s[i] == ' ') {
        i++;
        continue;
      }
      n.Children.push_back(parseNode(s, i));
    }
    i++;
  }
  return n;
}

inline Node treeOf(std::string_view s) {
  size_t i = 0;
  return parseNode(s, i);
}

inline std::string textOf(const Node& n) {
  std::string out = n.Name.str();
  if (!n.Text.empty()) {
    bool quote = n.Text.view().find_first_of(" {}") != std::string::npos;
    out += quote ? "=\"" + n.Text + "\"" : "=" + n.Text;
  }
  if (!n.Children.empty()) {
    out += "{";
    for (size_t k = 0; k < n.Children.size(); k++) out += (k ? " " : "") + textOf(n.Children[k]);
    out += "}";
  }
  return out;
}

struct Case {
  const char* in;
  const char* want;
};

// Runs the rule on each input tree and compares the result's text form.
inline void expectRule(const std::function<void(Node&)>& rule, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    Node n = treeOf(c.in);
    rule(n);
    EXPECT_EQ(textOf(n), c.want) << "from " << c.in;
  }
}

// An element a rule reads or writes, and the codes it writes there.
struct SchemaWant {
  const char* type;
  const char* name;
  std::vector<std::string> codes;
};

// Each name is a child of its type in the embedded schema order and the
// codes are in its list; a name spelt otherwise there would make the typed
// check drop what the rules produced.
inline void expectSchemaHas(std::initializer_list<SchemaWant> wants) {
  const schemaOrder& s = embeddedSchemaOrder();
  for (const SchemaWant& w : wants) {
    const schemaChild* entry = nullptr;
    for (const schemaChild& c : s.Children(w.type))
      if (c.Name == w.name) entry = &c;
    ASSERT_NE(entry, nullptr) << w.type << "/" << w.name;
    for (const std::string& code : w.codes)
      EXPECT_NE(std::find(entry->Enum.begin(), entry->Enum.end(), code), entry->Enum.end()) << w.name << " " << code;
  }
}

}  // namespace bms::treetext
