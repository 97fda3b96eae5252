#include "ems/field_values.h"

#include <algorithm>
#include <stdexcept>

namespace ems {

const FieldValues::Names FieldValues::kNoNames;

FieldValues::FieldValues(std::shared_ptr<const Names> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values)) {}

FieldValues::FieldValues(const std::map<std::string, Value>& values) {
  auto names = std::make_shared<Names>();
  for (const auto& [name, v] : values) {
    names->push_back(name);
    values_.push_back(v);
  }
  names_ = std::move(names);
}

FieldValues::FieldValues(std::initializer_list<std::pair<const std::string, Value>> values)
    : FieldValues(std::map<std::string, Value>(values)) {}

FieldValues::const_iterator FieldValues::find(std::string_view name) const {
  const Names& n = *names();
  auto it = std::lower_bound(n.begin(), n.end(), name, [](const std::string& a, std::string_view b) { return a < b; });
  if (it == n.end() || *it != name) return end();
  return {&n, &values_, static_cast<size_t>(it - n.begin())};
}

const FieldValues::Value& FieldValues::at(std::string_view name) const {
  auto it = find(name);
  if (it == end()) throw std::out_of_range("FieldValues::at: no field " + std::string(name));
  return it->second;
}

FieldValues::Value& FieldValues::operator[](std::string_view name) {
  const Names& n = *names();
  auto it = std::lower_bound(n.begin(), n.end(), name, [](const std::string& a, std::string_view b) { return a < b; });
  const size_t at = static_cast<size_t>(it - n.begin());
  if (it != n.end() && *it == name) return values_[at];
  auto widened = std::make_shared<Names>(n);
  widened->insert(widened->begin() + static_cast<std::ptrdiff_t>(at), std::string(name));
  names_ = std::move(widened);
  return *values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(at), Value());
}

void FieldValues::emplace(std::string_view name, Value v) {
  if (contains(name)) return;
  (*this)[name] = std::move(v);
}

bool operator==(const FieldValues& a, const FieldValues& b) {
  return a.values_ == b.values_ && (a.names_ == b.names_ || *a.names() == *b.names());
}

}  // namespace ems
