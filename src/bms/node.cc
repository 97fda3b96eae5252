/*
 * Builds the element tree of a BMS document and writes it as XML. Set walks a path taking the last
 * child of each name and opens a new block when the leaf is already filled, so values of repeated
 * records land in separate blocks. Get reads back along the same last children. Prune, the edit
 * helpers and signature serve the conformance rules on the built tree. WriteXML writes the
 * declaration, then the tree through write, which refuses illegal names and passes each text
 * through cleanText and escape.
 */
#include "bms/node.h"

#include <iterator>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/utf8.h"

namespace bms {

Node* Node::lastChild(std::string_view name) {
  for (auto it = Children.rbegin(); it != Children.rend(); ++it)
    if (it->Name == name) return &*it;
  return nullptr;
}

const Node* Node::lastChild(std::string_view name) const {
  // Reuses the mutable search; nothing is changed through the pointer.
  return const_cast<Node*>(this)->lastChild(name);
}

Node& Node::addChild(std::string_view name) {
  // A quarter more at a time, not double: most lists stay short, a long
  // estimate holds hundreds of thousands of them, and the room a doubled
  // list never fills stays taken as long as the document.
  if (Children.size() == Children.capacity()) Children.reserve(Children.size() + Children.size() / 4 + 1);
  Children.push_back(Node{ElementName(name), "", {}});
  return Children.back();
}

void Node::Set(const std::vector<std::string>& path, std::string text) {
  if (path.empty()) return;
  Node* cur = this;
  size_t n = path.size();
  // Example with path A, B, C: the last A is taken, or added. At B, the leaf's parent, a new B is
  // added if the last B already holds a filled C. So a second value for A/B/C starts a second B
  // block rather than a second C in the first.
  for (size_t i = 0; i + 1 < n; i++) {
    Node* child = cur->lastChild(path[i]);
    if (!child) {
      child = &cur->addChild(path[i]);
    } else if (i + 2 == n) {
      // The leaf's parent: a filled leaf means this value starts a new block.
      const Node* leaf = child->lastChild(path[n - 1]);
      if (leaf && !leaf->Text.empty()) child = &cur->addChild(path[i]);
    }
    cur = child;
  }
  Node* leaf = cur->lastChild(path[n - 1]);
  if (!leaf || !leaf->Text.empty()) leaf = &cur->addChild(path[n - 1]);
  leaf->Text = std::move(text);
}

bool Node::Get(const std::vector<std::string>& path, std::string* text) const {
  const Node* cur = this;
  for (const std::string& name : path) {
    cur = cur->lastChild(name);
    if (!cur) {
      // A missing step clears text. An empty leaf also returns false, with its empty text copied.
      text->clear();
      return false;
    }
  }
  *text = cur->Text;
  return !cur->Text.empty();
}

// In place: the conformance pipeline prunes the whole tree several times,
// and a new list per node made each prune allocate as many blocks as the
// document has nodes.
bool Node::Prune() {
  size_t kept = 0;
  for (size_t i = 0; i < Children.size(); ++i) {
    if (!Children[i].Prune()) continue;
    // Kept children slide forward over pruned ones, so order holds and the tail is erased in one
    // call.
    if (kept != i) Children[kept] = std::move(Children[i]);
    ++kept;
  }
  Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(kept), Children.end());
  // Returning false does not remove this node; only its parent acts on it, so the root stays even
  // when empty.
  return !Text.empty() || !Children.empty();
}

int Node::Count() const {
  int n = 1;
  for (const Node& c : Children) n += c.Count();
  return n;
}

Nodes TakeExact(Nodes& list) {
  Nodes out;
  out.reserve(list.size());
  std::move(list.begin(), list.end(), std::back_inserter(out));
  list.clear();
  return out;
}

void Node::remove(std::string_view name) {
  erase_if(Children, [&](const Node& c) { return c.Name == name; });
}

void Node::removeNode(const Node* child) {
  for (auto it = Children.begin(); it != Children.end(); ++it) {
    if (&*it == child) {
      Children.erase(it);
      return;
    }
  }
}

std::vector<Node*> Node::childrenNamed(std::string_view name) {
  std::vector<Node*> out;
  for (Node& c : Children)
    if (c.Name == name) out.push_back(&c);
  return out;
}

bool Node::hasAny(std::initializer_list<std::string_view> names) const {
  for (const Node& c : Children)
    for (std::string_view n : names)
      if (c.Name == n) return true;
  return false;
}

std::string Node::signature() const {
  std::string s = "<" + Name.str() + ">" + Text;
  for (const Node& c : Children)
    if (c.Name != "CommQualifier") s += c.signature();
  return s + "</>";
}

namespace {

base::Outcome streamError(const std::ostream& out) {
  if (out) return {};
  return base::Fail(base::Error("write xml: output stream failed"));
}

}  // namespace

base::Outcome Node::WriteXML(std::ostream& out, std::string_view stylesheet) const {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (auto st = streamError(out); !st) return st;
  if (!stylesheet.empty()) {
    // A failure here shows again at the next write.
    out << "<?xml-stylesheet type=\"text/xsl\" href=\"" << stylesheet << "\"?>\n";
  }
  return write(out, 0);
}

base::Outcome Node::write(std::ostream& out, int depth) const {
  if (!validName(Name))
    return base::Fail(base::Error(fmt::format("refusing to write an element named {}: not a legal XML name",
                                              base::Quote(Name))));
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  std::string start = Name.str();
  // Only the root carries the namespace attribute.
  if (depth == 0) start += fmt::format(" xmlns=\"{}\"", kNamespace);
  if (!Children.empty()) {
    out << indent << '<' << start << ">\n";
    // A node with children writes its own text on a separate indented line before them.
    if (!Text.empty()) out << indent << "  " << xmlText(Text) << '\n';
    if (auto st = streamError(out); !st) return st;
    for (const Node& c : Children)
      if (auto st = c.write(out, depth + 1); !st) return st;
    out << indent << "</" << Name << ">\n";
    return streamError(out);
  }
  // A childless element without text is not written at all, so empty elements vanish from the
  // output even without Prune.
  if (Text.empty()) return {};
  out << indent << '<' << start << '>' << xmlText(Text) << "</" << Name << ">\n";
  return streamError(out);
}

bool validName(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Only ASCII letters count, so a name with a colon or a non-ASCII letter is refused.
  if (!letter(name[0]) && name[0] != '_') return false;
  for (char c : name.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.') return false;
  return true;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xmlText(std::string_view text) { return escape(cleanText(text)); }

namespace {

// Calls each(rune's bytes, whether XML can carry it) over text.
template <typename F>
void eachRune(std::string_view text, F each) {
  size_t i = 0;
  while (i < text.size()) {
    auto [r, width] = base::DecodeRune(text.substr(i));
    // An error rune of width 1 marks an undecodable byte. A U+FFFD actually present in the text
    // decodes with a wider width and is kept.
    bool bad = (r == base::kRuneError && width == 1) || (r < 0x20 && r != '\t' && r != '\n' && r != '\r') ||
               r == 0xFFFE || r == 0xFFFF;
    each(text.substr(i, width), !bad);
    i += width;
  }
}

}  // namespace

std::string cleanText(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  eachRune(text, [&](std::string_view rune, bool carried) {
    if (carried) {
      clean.append(rune);
    } else {
      // Each uncarried rune, even a single stray byte, becomes the three bytes of U+FFFD, so the
      // result can be longer than the input.
      clean += "\xEF\xBF\xBD";
    }
  });
  return clean;
}

size_t uncarriedCharacters(std::string_view text) {
  size_t n = 0;
  // Uses the same test as cleanText, so the count equals the replacements it makes.
  eachRune(text, [&](std::string_view, bool carried) { n += !carried; });
  return n;
}

}  // namespace bms
