#include "bms/field_text.h"

#include "bms/format.h"

namespace bms {

int declaredDecimals(const ems::Transaction& tx, std::string_view kind, std::string_view field) {
  auto file = tx.Files.find(std::string(kind));
  if (file == tx.Files.end()) return 2;
  for (const dbf::Field& f : file->second.Fields)
    if (f.Name == field) return f.Decimal;
  return 2;
}

std::string fieldText(const ems::Transaction& tx, std::string_view kind, const ems::Record& r,
                      std::string_view field) {
  auto it = r.Values.find(std::string(field));
  if (it == r.Values.end()) return "";
  return FormatDecimal(it->second, declaredDecimals(tx, kind, field));
}

}  // namespace bms
