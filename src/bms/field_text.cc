/*
 * Looks up a field's declaration in the transaction's table of that kind and uses it twice: its
 * decimal count fixes how a value is formatted, and its type picks out a value the reader left as
 * text in a number or date field, which fieldText then drops.
 */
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

std::string_view notA(const ems::Transaction& tx, std::string_view kind, std::string_view field,
                      const dbf::TypedValue& v) {
  // The table reader gives a value that does not parse as its field's
  // type as the text it found.
  if (v.kind() != dbf::TypedValue::Kind::Text) return "";
  auto file = tx.Files.find(std::string(kind));
  if (file == tx.Files.end()) return "";
  for (const dbf::Field& f : file->second.Fields) {
    if (f.Name != field) continue;
    // dBase types N and F are numbers, D dates; text in a field of any other type is not flagged.
    if (f.Type == 'N' || f.Type == 'F') return "a number";
    if (f.Type == 'D') return "a date";
    return "";
  }
  return "";
}

std::string fieldText(const ems::Transaction& tx, std::string_view kind, const ems::Record& r,
                      std::string_view field) {
  auto it = r.Values.find(std::string(field));
  // An absent value or a mistyped one gives empty rather than the fill text the reader kept.
  if (it == r.Values.end() || !notA(tx, kind, field, it->second).empty()) return "";
  return FormatDecimal(it->second, declaredDecimals(tx, kind, field));
}

}  // namespace bms
