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
  for (const schemaChild& c : schema.Children(type))
    if (c.Req && !e.lastChild(c.Name)) return c.Name;
  return std::nullopt;
}

void conformTyped(Node& e, const schemaOrder& schema, std::string_view type, const std::string& path,
                  std::vector<Note>& notes) {
  std::map<std::string_view, const schemaChild*> entries;
  for (const schemaChild& c : schema.Children(type)) entries[c.Name] = &c;

  std::vector<Node> kept;
  kept.reserve(e.Children.size());
  for (Node& c : e.Children) {
    std::string q = path + "/" + c.Name;
    auto it = entries.find(c.Name);
    if (it == entries.end()) {
      notes.push_back({"warn", q, fmt::format("not in {}; left out", kOrder)});
      continue;
    }
    const schemaChild& entry = *it->second;
    if (!entry.Enum.empty() && !c.Text.empty() && !contains(entry.Enum, c.Text)) {
      auto code = fixCode(c.Text, entry.Enum);
      if (!code) {
        notes.push_back({"warn", q, fmt::format("{} is not a code of {} here; left out", base::Quote(c.Text), kOrder)});
        continue;
      }
      c.Text = std::move(*code);
    }
    if (!entry.Type.empty()) {
      conformTyped(c, schema, entry.Type, q, notes);
      auto missing = missingRequired(c, schema, entry.Type);
      if (missing && !entry.Req) {
        notes.push_back({"warn", q, fmt::format("no value for the required {}, so the block is left out", *missing)});
        continue;
      }
      // A block the document must hold stays, and says what it lacks.
      if (missing) notes.push_back({"warn", q, fmt::format("no value for the required {}", *missing)});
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
