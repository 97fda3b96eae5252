// The text of one EMS field of one record as the document writes it: the
// value's BMS form, with reals kept at the decimals the table declares for
// the field. Every step that reads EMS values for the document uses it, so
// a 9.975 % rate reads the same in the rates, the taxes and the totals.
#pragma once

#include <string>
#include <string_view>

#include "ems/transaction.h"

namespace bms {

// The decimals the table of that kind declares for the field; 2 when the
// table or the field is unknown.
int declaredDecimals(const ems::Transaction& tx, std::string_view kind, std::string_view field);
// What a value read from a field the table declares a number or a date is
// when it does not read as one (a dBase overflow fill "*********", "1.2.3",
// a date "20261345"): "a number", "a date", or empty for a value that is
// what its field declares.
std::string_view notA(const ems::Transaction& tx, std::string_view kind, std::string_view field,
                      const dbf::TypedValue& v);
// Empty when the record has no such field, it is blank, or it does not
// read as what its field declares (notA).
std::string fieldText(const ems::Transaction& tx, std::string_view kind, const ems::Record& r,
                      std::string_view field);

}  // namespace bms
