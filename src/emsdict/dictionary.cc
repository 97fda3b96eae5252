/*
 * Lookups into a decoded dictionary: a section by its extension key, a field by a case-blind
 * linear scan where the first match wins, the total of declared fields, and declared type names
 * mapped to dBase letters.
 */
#include "emsdict/dictionary.h"

#include "base/text.h"

namespace emsdict {

const emsdict::Field* File::Field(std::string_view name) const {
  for (const emsdict::Field& f : Fields)
    if (base::EqualFold(f.CIECA, name)) return &f;
  return nullptr;
}

const emsdict::File* Dictionary::File(std::string_view ext) const {
  // Files keys are upper-case, so ext is folded before the lookup.
  auto it = Files.find(base::ToUpper(ext));
  return it == Files.end() ? nullptr : &it->second;
}

int Dictionary::FieldCount() const {
  int n = 0;
  for (const auto& [ext, file] : Files) n += static_cast<int>(file.Fields.size());
  return n;
}

char dbaseTypeFor(std::string_view type) {
  if (type == "Date") return 'D';
  if (type == "Memo") return 'M';
  if (type == "Boolean" || type == "Logical") return 'L';
  if (type == "Numeric") return 'N';
  if (type == "Character") return 'C';
  return '\0';
}

}  // namespace emsdict
