// Value formatting and code translation: the text forms BMS wants for the
// typed values EMS tables deliver, BMS date-times and phone numbers, and the
// fixed EMS-to-BMS code tables keyed by a mapping row's code list name.
// Nothing here fails: unusable input gives empty text or passes unchanged.
#pragma once

#include <string>
#include <string_view>

#include "base/gotime.h"
#include "dbf/typed_value.h"

namespace bms {

// Text of any typed value: reals with at most two decimals and no trailing
// zeros, times as BMS date-times in the shop's local zone (zone), texts
// trimmed, none as empty text.
std::string FormatValue(const dbf::TypedValue& v, const base::Zone& zone = base::Zone::Local());
std::string FormatBool(bool b);
// FormatValue with a real read from a field written as the exact decimal
// the field holds (20 nines stay 20 nines; no blank, "+" or needless zero),
// and any other real to the decimals its field declares, never fewer than
// two: a 9.975 % tax rate stays 9.975 and money keeps its cents.
std::string FormatDecimal(const dbf::TypedValue& v, int decimals);
// A one-character EMS indicator as a BMS yes/no: "Y" and "T" give "true",
// "N" and "F" "false" (either case), blank gives empty; any other text is
// returned trimmed.
std::string FormatIndicator(std::string_view text);
// What a value of the BMS element must be when text is not in its lexical
// form ("a yes or no", "a number", "a whole number", "a model year", "a
// date"); empty when it is, or when the element takes free text. The
// element's type follows from its name: indicators end in "Ind", amounts,
// prices, rates, percentages and hours are decimals, counters and
// sequence numbers whole numbers.
std::string_view lexicalMismatch(std::string_view element, std::string_view text);
// "2025-03-01T14:30:00.000000-05:00" in the time's own zone; empty for the
// zero time.
std::string FormatDateTime(const base::Time& t);
// The same calendar reading and clock time in zone (EMS clock readings carry
// no zone and are read as UTC); the zero time unchanged.
base::Time emsWallClock(const base::Time& t, const base::Zone& zone = base::Zone::Local());

// "+1-AAA-NNNNNNN+EXT" for North America, the bare digits elsewhere; empty
// when the number holds no digit.
std::string CombinePhone(std::string_view number, std::string_view extension, std::string_view country);
std::string keepDigits(std::string_view s);

struct Translation {
  std::string Code;
  bool Found = false;
  bool Unconfirmed = false;
};
// The BMS code for an EMS code of the named list; the code as given (not
// found) when the list or the code is not in the tables.
Translation TranslateCode(std::string_view list, std::string_view code);

// The estimating system an EMS export names by its one-letter code
// (ENV.EST_SYSTEM, BMS's VendorCode): "CCC" for C; empty for "O" (other)
// and for a code that names no system.
std::string EstimatingSystemName(std::string_view code);

// EMS 2.0x exports code points of impact differently from BMS.
bool PointOfImpactNeedsTranslation(std::string_view ems_version);
// The BMS point of impact for an EMS 2.0x code: 28 is 21, 29 to 69 have
// none (empty); every other code stays as it is.
std::string TranslatePointOfImpact(std::string_view code);

}  // namespace bms
