// The values of one record by field name, read like a map ordered by name.
// The names live once per table, shared by all its records, and a record
// holds only its values in that order: a table of 16,000 lines used to hold
// a map node per value and name, some 6 KB a record of 294 bytes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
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
  using Entry = std::pair<const std::string&, const Value&>;

  class const_iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    struct arrow {
      Entry e;
      const Entry* operator->() const { return &e; }
    };
    const_iterator() = default;
    Entry operator*() const { return {(*names_)[i_], (*values_)[i_]}; }
    arrow operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    friend class FieldValues;
    const_iterator(const Names* n, const std::vector<Value>* v, size_t i) : names_(n), values_(v), i_(i) {}
    const Names* names_ = nullptr;
    const std::vector<Value>* values_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = const_iterator;

  FieldValues() = default;
  // values in the order of names, one for each.
  FieldValues(std::shared_ptr<const Names> names, std::vector<Value> values);
  FieldValues(const std::map<std::string, Value>& values);  // NOLINT: a record written out by hand
  FieldValues(std::initializer_list<std::pair<const std::string, Value>> values);

  const_iterator begin() const { return {names(), &values_, 0}; }
  const_iterator end() const { return {names(), &values_, values_.size()}; }
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

  const_iterator find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != end(); }
  // REQUIRES: the name is there.
  const Value& at(std::string_view name) const;

  // The value of that name, none added when it has none yet. Adding a name
  // gives this record names of its own.
  Value& operator[](std::string_view name);
  // Adds the value unless the name has one already (as a map would).
  void emplace(std::string_view name, Value v);

  friend bool operator==(const FieldValues& a, const FieldValues& b);

 private:
  const Names* names() const { return names_ ? names_.get() : &kNoNames; }
  static const Names kNoNames;

  std::shared_ptr<const Names> names_;
  std::vector<Value> values_;
};

}  // namespace ems
