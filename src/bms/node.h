// The element tree of a BMS document and its XML output. Texts are stored at
// element paths and never overwritten: storing at a filled path opens a new
// block at the leaf's parent, which is how repeated EMS records become
// repeated XML blocks. Lookups by name take the last child of that name.
//
// Writing fails only on an illegal element name or a failing stream.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bms/element_name.h"
#include "bms/element_text.h"
#include "bms/node_list.h"

namespace bms {

// The namespace on the root of every document we write, and the one a
// native document's root must carry.
inline constexpr std::string_view kNamespace = "http://www.cieca.com/BMS";

struct Node;
// A node's children.
using Nodes = NodeList<Node>;

struct Node {
  ElementName Name;
  ElementText Text;
  Nodes Children;

  // The last child named exactly name, or null.
  Node* lastChild(std::string_view name);
  const Node* lastChild(std::string_view name) const;
  // Appends an empty child and gives it (valid until the next append).
  Node& addChild(std::string_view name);

  // Stores text at path below this node; nothing for an empty path.
  void Set(const std::vector<std::string>& path, std::string text);
  // The text at path; false when a step is missing or the text is empty.
  bool Get(const std::vector<std::string>& path, std::string* text) const;
  // Removes empty elements below; true when this node holds anything.
  bool Prune();
  // Elements in the subtree, this one included.
  int Count() const;

  // Small edits the conformance rules share. Each keeps the other
  // children in their order.
  void remove(std::string_view name);           // every child of that name
  void removeNode(const Node* child);           // that one child
  std::vector<Node*> childrenNamed(std::string_view name);
  bool hasAny(std::initializer_list<std::string_view> names) const;
  Node clone() const { return *this; }          // deep copy of the subtree
  // "<" name ">" text, the children's signatures, then "</>", leaving out
  // CommQualifier elements at every depth: equal signatures mean equal
  // data whatever the qualifiers say.
  std::string signature() const;

  // The whole document: declaration, optional stylesheet line, this node
  // as root with the BMS namespace.
  base::Outcome WriteXML(std::ostream& out, std::string_view stylesheet = "") const;
  base::Outcome write(std::ostream& out, int depth) const;
};

// The nodes of list moved into a new list of just their number; list is
// left empty with its room.
Nodes TakeExact(Nodes& list);

// A long estimate holds a million elements while its document is built.
static_assert(sizeof(Node) <= 32);

// An ASCII letter or "_", then letters, digits, "_", "-" or ".".
bool validName(std::string_view name);
// The five XML special characters replaced; nothing else changes.
std::string escape(std::string_view text);
// Character content for a document: cleanText, then escape.
std::string xmlText(std::string_view text);
// C0 controls other than tab, line feed and carriage return, U+FFFE, U+FFFF
// and bytes that are not UTF-8 become U+FFFD. XML 1.0 forbids those
// characters, so an EMS text holding one never makes a malformed
// document; the printable rendering shows the same text.
std::string cleanText(std::string_view text);
// How many characters of text cleanText replaces.
size_t uncarriedCharacters(std::string_view text);

}  // namespace bms
