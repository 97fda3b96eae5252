// The values of one record by field name, read like a map ordered by name.
// The names live once per table, shared by all its records, and a record
// holds only its values in that order, packed into one block of bytes near
// the size of the record itself: a kind byte, then the text or number. A
// value is read out of the block when asked for, so what the map gives is a
// value, not a reference into it.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/typed_value.h"

namespace ems {

class FieldValues {
 public:
  using Value = dbf::TypedValue;
  using Names = std::vector<std::string>;  // ordered, each once
  struct Entry {
    const std::string& first;  // the name
    Value second;
  };

  class const_iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    struct arrow {
      Entry e;
      const Entry* operator->() const { return &e; }
    };
    const_iterator() = default;
    Entry operator*() const;
    arrow operator->() const { return {**this}; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    friend class FieldValues;
    const_iterator(const FieldValues* v, size_t i, size_t at) : v_(v), i_(i), at_(at) {}
    const FieldValues* v_ = nullptr;
    size_t i_ = 0;   // the name's index
    size_t at_ = 0;  // where its value starts in the block
  };
  using iterator = const_iterator;

  FieldValues() = default;
  // values in the order of names, one for each.
  FieldValues(std::shared_ptr<const Names> names, const std::vector<Value>& values);
  FieldValues(const std::map<std::string, Value>& values);  // NOLINT: a record written out by hand
  FieldValues(std::initializer_list<std::pair<const std::string, Value>> values);

  const_iterator begin() const { return {this, 0, firstAt()}; }
  const_iterator end() const { return {this, size(), bytes_.size()}; }
  size_t size() const { return names().size(); }
  bool empty() const { return names().empty(); }

  const_iterator find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != end(); }
  // REQUIRES: the name is there.
  Value at(std::string_view name) const;
  // The value of that name, or nothing when the record has no such name.
  std::optional<Value> get(std::string_view name) const;

  // Gives the name that value, adding the name when the record has none
  // yet; an added name gives this record names of its own. Each call packs
  // the record anew: it is for records made by hand.
  void Set(std::string_view name, const Value& v);
  // The same names with each value replaced by fn(name, value).
  FieldValues Mapped(const std::function<Value(const std::string&, const Value&)>& fn) const;

  friend bool operator==(const FieldValues& a, const FieldValues& b);

 private:
  const Names& names() const { return names_ ? *names_ : kNoNames; }
  size_t firstAt() const;  // where the first value starts in bytes_
  std::vector<Value> values() const;
  static const Names kNoNames;

  std::shared_ptr<const Names> names_;
  std::string bytes_;  // the values in the order of names_, packed (see the .cc)
};

}  // namespace ems
