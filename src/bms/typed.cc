// The typed check and the sort: every element against its parent's type in
// the schema order, and every element's children into that type's order.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/text.h"
#include "bms/conform_internal.h"
#include "bms/rules.h"

namespace bms {

namespace {

// The schema order is our own, authored from what real estimates and the
// BMS 2.x schema show; the notes name it as what it is.
constexpr std::string_view kOrder = "the embedded BMS schema order";

}  // namespace

bool contains(const std::vector<std::string>& codes, std::string_view text) {
  return std::find(codes.begin(), codes.end(), text) != codes.end();
}

std::optional<std::string> fixCode(std::string_view text, const std::vector<std::string>& codes) {
  std::string_view unpadded = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  std::string candidates[] = {std::string(unpadded), base::ToUpper(text), base::ToUpper(base::TrimSpace(text))};
  for (std::string& c : candidates)
    if (!c.empty() && contains(codes, c)) return std::move(c);
  return std::nullopt;
}

std::optional<std::string> missingRequired(const Node& e, const schemaOrder& schema, std::string_view type) {
  std::vector<std::string> all = missingAll(e, schema, type);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::vector<std::string> missingAll(const Node& e, const schemaOrder& schema, std::string_view type) {
  std::vector<std::string> out;
  for (const schemaChild& c : schema.Children(type))
    if (c.Req && !e.lastChild(c.Name)) out.push_back(c.Name);
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); i++) out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

void heldValues(const Node& e, const std::string& rel, const std::string& path, const TypedContext& ctx,
                std::vector<std::string>& out) {
  for (const Node& c : e.Children) {
    std::string r = rel.empty() ? c.Name : rel + "/" + c.Name;
    std::string p = path + "/" + c.Name;
    if (!c.Text.empty()) {
      std::string field = ctx.fieldOf ? ctx.fieldOf(p) : std::string();
      out.push_back(r + " " + base::Quote(c.Text) + (field.empty() ? "" : " (" + field + ")"));
    }
    heldValues(c, r, p, ctx, out);
  }
}

void conformTyped(Node& e, const schemaOrder& schema, std::string_view type, const std::string& path,
                  std::vector<Note>& notes, const TypedContext& ctx) {
  std::map<std::string_view, const schemaChild*> entries;
  for (const schemaChild& c : schema.Children(type)) entries[c.Name] = &c;

  std::vector<Node> kept;
  kept.reserve(e.Children.size());
  for (Node& c : e.Children) {
    std::string q = path + "/" + c.Name;
    auto it = entries.find(c.Name);
    if (it == entries.end()) {
      notes.push_back({"warn", q, fmt::format("{}not in {}; left out", ctx.line, kOrder)});
      continue;
    }
    const schemaChild& entry = *it->second;
    if (!entry.Enum.empty() && !c.Text.empty() && !contains(entry.Enum, c.Text)) {
      auto code = fixCode(c.Text, entry.Enum);
      if (!code) {
        notes.push_back(
            {"warn", q, fmt::format("{}{} is not a code of {} here; left out", ctx.line, base::Quote(c.Text), kOrder)});
        continue;
      }
      c.Text = std::move(*code);
    }
    if (!entry.Type.empty()) {
      TypedContext inner = ctx;
      // A line's notes say which line they are about.
      if (c.Name == "DamageLineInfo")
        if (const Node* n = c.lastChild("LineNum"); n && !n->Text.empty()) inner.line = "line " + n->Text + ": ";
      inner.optional = !entry.Req || ctx.optional;
      conformTyped(c, schema, entry.Type, q, notes, inner);
      std::vector<std::string> missing = missingAll(c, schema, entry.Type);
      // A block that lacks a child of its own goes where the element above
      // it may go: that one then lacks the block and goes too, saying so,
      // rather than the document holding a block it may not hold.
      if (!missing.empty() && inner.optional) {
        // What goes with the block is named value by value, so that
        // nothing leaves the document unsaid.
        std::vector<std::string> held;
        heldValues(c, "", q, inner, held);
        std::string with = held.empty() ? "" : "; with it go " + joined(held);
        notes.push_back({"warn", q,
                         fmt::format("{}no value for the required {}, so the block is left out{}", inner.line,
                                     joined(missing), with)});
        continue;
      }
      // A block the document must hold stays, and says what it lacks.
      if (!missing.empty())
        notes.push_back({"warn", q, fmt::format("{}no value for the required {}", inner.line, joined(missing))});
    }
    kept.push_back(std::move(c));
  }
  e.Children = std::move(kept);
}

bool inEnum(const schemaOrder& schema, std::string_view name, std::string_view text) {
  for (const auto& [type, children] : schema.Types)
    for (const schemaChild& c : children)
      if (c.Name == name && !c.Enum.empty() && contains(c.Enum, text)) return true;
  return false;
}

bool inEnum(std::string_view name, std::string_view text) { return inEnum(embeddedSchemaOrder(), name, text); }

void orderBy(Node& e, const schemaOrder& schema, std::string_view type) {
  const std::vector<schemaChild>& list = schema.Children(type);
  std::map<std::string_view, size_t> position;
  std::map<std::string_view, std::string_view> types;
  for (size_t i = 0; i < list.size(); i++) {
    position[list[i].Name] = i;  // a repeated name keeps its last position
    types[list[i].Name] = list[i].Type;
  }
  auto rank = [&](const Node& n) {
    auto it = position.find(n.Name);
    return it == position.end() ? list.size() : it->second;
  };
  std::stable_sort(e.Children.begin(), e.Children.end(),
                   [&](const Node& a, const Node& b) { return rank(a) < rank(b); });
  for (Node& c : e.Children)
    if (auto it = types.find(c.Name); it != types.end() && !it->second.empty()) orderBy(c, schema, it->second);
}

}  // namespace bms
