// The EMS 2.6 field dictionary: what the standard declares for each of the
// fourteen EMS table kinds. A Dictionary is decoded once (load.h) and then
// only read; it holds no state beyond its declarations.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emsdict {

// One declared field. `CIECA` (the dBase field name, at most 10 characters)
// is the key that comparisons and generators use; the rest is informative
// apart from `Type`, `Size`, `Dec` and `Since`.
struct Field {
  std::optional<int> Item;  // item number in the standard's table
  std::string Since;        // EMS version that introduced it; may be empty
  std::string Name;         // descriptive name
  std::string Group;
  std::string Subgroup;
  std::string CIECA;
  std::string Type;  // "Character", "Numeric", "Boolean" ("Logical"), "Date", "Memo"
  int Size = 0;      // width in bytes; 8 for dates, 1 for Booleans, 0 for memos
  int Dec = 0;       // decimal places; only numeric fields have any
  std::optional<int> CodeList;
  std::string Desc;
};

// One section: the declarations of one table kind.
struct File {
  std::string Ext;  // upper-case extension, equal to its key in Files
  std::string Title;
  std::string Group;  // "envelope", "admin", "vehicle", "detail", ...
  std::vector<emsdict::Field> Fields;  // in the standard's order

  // The first declared field whose CIECA name equals `name` without regard
  // to case, or null.
  const emsdict::Field* Field(std::string_view name) const;
};

struct Dictionary {
  std::string Source;    // where the declarations were taken from
  std::string Standard;  // the standard's title, printed by the report
  std::map<std::string, emsdict::File> Files;  // keyed by extension

  // The section for the upper-cased `ext`, or null.
  const emsdict::File* File(std::string_view ext) const;
  // Declared fields over all sections.
  int FieldCount() const;
};

// The dBase type letter of a declared type name: D, M, L (for "Boolean" and
// "Logical"), N or C; '\0' for any other text.
char dbaseTypeFor(std::string_view type);

}  // namespace emsdict
