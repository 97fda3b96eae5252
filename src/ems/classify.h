// Which EMS fields hold personal data. A field the EMS dictionary declares
// is judged by what it holds, from its dBase type and its title ("Payee
// Names", "Payment Check Number", "Loss Description"); every field, declared
// or a vendor's own column, is also judged by its name's shape ("_LN",
// "ADDR", "_PH"), which is all there is to go on for a column the
// dictionary does not know.
#pragma once

#include <string>
#include <string_view>

namespace ems {

enum class MaskMode {
  kNone,         // not personal data
  kPlaceholder,  // shown as "<LABEL redacted, N chars>"
  kToken,        // shown as "<LABEL:TOKEN len=N>", equal values equal tokens
};

struct Classification {
  MaskMode Mode = MaskMode::kNone;
  // "memo" and "text" (free text, masked whole), "name", "address",
  // "phone", "email", "vehicle", "claim" (policy, claim, assignment and
  // check numbers), "id" (identifiers of parties); empty for kNone.
  std::string Label;
  // The field was judged: the dictionary declares it, or its name has the
  // shape of personal data. False only for an undeclared column whose name
  // says nothing, so nobody knows what it holds.
  bool Known = false;
};

// The classification of the trimmed, upper-cased field name: its name's
// shape first, then what the embedded dictionary says it holds.
Classification Classify(std::string_view field);

// What a declared field holds, from its dictionary type ("Memo", ...) and
// title alone; kNone when neither says personal data.
Classification ClassifyDeclared(std::string_view type, std::string_view title);

}  // namespace ems
