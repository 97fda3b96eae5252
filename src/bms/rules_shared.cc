/*
 * Shared helpers for the repair rules: a walk that tolerates rules rebuilding children, moving
 * children out of wrapper elements, lookups along paths of last children, and readers that take a
 * child's trimmed text as a zero test, a double, whole cents or an exact decimal.
 */
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "bms/rules.h"

namespace bms {

void walk(Node& e, const std::function<void(Node&)>& f) {
  f(e);
  // By index and re-reading the size: f may have rebuilt this list.
  for (size_t i = 0; i < e.Children.size(); i++) walk(e.Children[i], f);
}

void hoist(Node& e, std::string_view wrapper, std::string_view name) {
  // n is taken once, so children appended below are never visited as wrappers.
  size_t n = e.Children.size();
  for (size_t i = 0; i < n; i++) {
    if (e.Children[i].Name != wrapper) continue;
    Nodes found;
    for (const Node& c : e.Children[i].Children)
      if (c.Name == name) found.push_back(c);
    // After the first push e has a child of that name, so the later ones in found are dropped;
    // copies are taken above because the wrapper's list is cut at the next step.
    for (Node& c : found)
      if (!e.lastChild(name)) e.Children.push_back(std::move(c));
    e.Children[i].remove(name);
  }
}

Node* find(Node& root, std::initializer_list<std::string_view> names) {
  Node* cur = &root;
  for (std::string_view n : names) {
    cur = cur->lastChild(n);
    if (!cur) return nullptr;
  }
  return cur;
}

bool zero(const Node& e, std::string_view name) {
  const Node* c = e.lastChild(name);
  if (!c) return true;
  std::string_view t = base::TrimSpace(c->Text);
  return t.find_first_not_of("0.") == std::string_view::npos;
}

double number(const Node& e, std::string_view name) {
  const Node* c = e.lastChild(name);
  if (!c) return 0;
  std::string_view t = base::TrimSpace(c->Text);
  // A leading '+' is stripped because from_chars rejects it; "+-5" keeps it and so reads as 0.
  if (t.size() > 1 && t[0] == '+' && t[1] != '-') t.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // Trailing text makes the whole value 0: "12abc" gives 0, not 12.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return 0;
  return v;
}

// The product is binary, so a value such as 1.005 may land just under the half and round down.
int64_t cents(double v) { return std::llround(v * 100); }

std::string centsText(int64_t cents) {
  // The sign is written apart from the magnitude, so -1250 gives "-12.50" and -5 gives "-0.05".
  return fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", std::llabs(cents) / 100, std::llabs(cents) % 100);
}

std::optional<base::Decimal> exact(const Node& e, std::string_view name) {
  const Node* c = e.lastChild(name);
  std::string_view t = c ? base::TrimSpace(c->Text) : "";
  if (t.empty()) return base::Decimal();
  return base::Decimal::Parse(t);
}

void unsign(Node& e, std::initializer_list<std::string_view> names) {
  // Unlike the lookups above, every child of each name is changed, not only the last.
  for (std::string_view name : names)
    for (Node& c : e.Children)
      if (c.Name == name) {
        std::string_view t = base::TrimSpace(c.Text);
        // Only one minus goes, and only then does the trimmed text replace the original.
        if (t.starts_with('-')) c.Text = std::string(t.substr(1));
      }
}

std::string digits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

}  // namespace bms
