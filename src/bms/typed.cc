// The typed check and the sort: every element against its parent's type in
// the schema order, and every element's children into that type's order.
#include <algorithm>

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
    std::string r = rel.empty() ? c.Name.str() : rel + "/" + c.Name;
    std::string p = path + "/" + c.Name;
    if (!c.Text.empty()) {
      std::string field = ctx.fieldOf ? ctx.fieldOf(p) : std::string();
      out.push_back(r + " " + base::Quote(c.Text) + (field.empty() ? "" : " (" + field + ")"));
    }
    heldValues(c, r, p, ctx, out);
  }
}

namespace {

// The entry of that name among a type's children (of a repeated name the
// last), or null.
const schemaChild* entryOf(const std::vector<schemaChild>& list, std::string_view name) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->Name == name) return &*it;
  return nullptr;
}

}  // namespace

// In place, and with no lookup table per block: it runs for every element
// of a document that may hold many thousand lines.
void conformTyped(Node& e, const schemaOrder& schema, std::string_view type, const std::string& path,
                  NoteList& notes, const TypedContext& ctx) {
  const std::vector<schemaChild>& entries = schema.Children(type);
  size_t kept = 0;
  std::string q;
  for (size_t i = 0; i < e.Children.size(); ++i) {
    Node& c = e.Children[i];
    q.assign(path).append("/").append(c.Name);
    const schemaChild* found = entryOf(entries, c.Name);
    if (!found) {
      notes.push_back({"warn", q, fmt::format("{}not in {}; left out", ctx.line, kOrder)});
      continue;
    }
    const schemaChild& entry = *found;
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
    if (kept != i) e.Children[kept] = std::move(c);
    ++kept;
  }
  e.Children.erase(e.Children.begin() + static_cast<std::ptrdiff_t>(kept), e.Children.end());
  // What is kept moves to room of its size, block by block in the order
  // the tree was built, so that the room of what is left out goes back as
  // the check goes (see RenewListRoom).
  e.Children = TakeExact(e.Children);
}

bool inEnum(const schemaOrder& schema, std::string_view name, std::string_view text) {
  for (const auto& [type, children] : schema.Types)
    for (const schemaChild& c : children)
      if (c.Name == name && !c.Enum.empty() && contains(c.Enum, text)) return true;
  return false;
}

bool inEnum(std::string_view name, std::string_view text) { return inEnum(embeddedSchemaOrder(), name, text); }

// Like conformTyped, it runs for every element: a list already in order
// (most are) is left as it is, and a short one is sorted where it lies.
void orderBy(Node& e, const schemaOrder& schema, std::string_view type) {
  const std::vector<schemaChild>& list = schema.Children(type);
  auto rank = [&](const Node& n) {
    const schemaChild* entry = entryOf(list, n.Name);  // a repeated name keeps its last position
    return entry ? static_cast<size_t>(entry - list.data()) : list.size();
  };
  auto before = [&](const Node& a, const Node& b) { return rank(a) < rank(b); };
  Nodes& kids = e.Children;
  if (!std::is_sorted(kids.begin(), kids.end(), before)) {
    if (kids.size() > 32) {
      std::stable_sort(kids.begin(), kids.end(), before);
    } else {
      for (size_t i = 1; i < kids.size(); ++i)
        for (size_t j = i; j > 0 && before(kids[j], kids[j - 1]); --j) std::swap(kids[j], kids[j - 1]);
    }
  }
  for (Node& c : kids)
    if (const schemaChild* entry = entryOf(list, c.Name); entry && !entry->Type.empty()) orderBy(c, schema, entry->Type);
}

}  // namespace bms
