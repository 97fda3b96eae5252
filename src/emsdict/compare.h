// Comparing the fields a table really declares with the dictionary's
// declarations for its kind. The differences are information for mapping
// work, never errors: Compare cannot fail.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "emsdict/dictionary.h"

namespace emsdict {

// A field as a written table declares it (from the dBase field descriptor).
struct ActualField {
  std::string Name;
  char Type = 0;  // dBase type letter
  int Length = 0;
  int Decimal = 0;
};

// Divergence kinds, in the order Compare lists them.
inline constexpr std::string_view kExtra = "extra";
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kWidth = "width";
inline constexpr std::string_view kMissing = "missing";

struct Divergence {
  std::string Field;  // upper-cased field name; empty when about the whole table
  std::string Kind;   // kExtra, kType, kWidth or kMissing
  std::string Message;
};

struct Comparison {
  std::string Ext;     // the kind compared, upper-cased
  bool Known = false;  // the dictionary has a section for it
  int DeclaredN = 0;   // fields the section declares
  int ActualN = 0;     // fields the table has
  int Matched = 0;     // written fields that the section declares
  // Ordered by kind (extra, type, width, missing), then by field name;
  // a field's width and decimal differences keep that order.
  std::vector<Divergence> Divergences;

  bool Clean() const { return Divergences.empty(); }
  // The number of divergences per kind; kinds without any are absent.
  std::map<std::string, int> Counts() const;
};

// Compares the written fields of a table of kind `ext` with the dictionary.
// A kind the dictionary lacks gives one "extra" divergence with an empty
// field name and Known false.
Comparison Compare(const Dictionary& dict, std::string_view ext,
                   const std::vector<ActualField>& fields);

}  // namespace emsdict
