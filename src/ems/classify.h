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
  // check numbers), "id" (identifiers of parties and of persons); empty for
  // kNone.
  std::string Label;
  // The field was judged: the dictionary declares it, or its name has the
  // shape of personal data. False only for an undeclared column whose name
  // says nothing, whose values are then judged one by one
  // (ClassifyContent).
  bool Known = false;
  // The dictionary declares a number, a date or a yes/no. A text read from
  // such a column is none of those, so what the field holds says nothing
  // about it: it is judged by what it looks like (ClassifyContent).
  bool Typed = false;
};

// The classification of the trimmed, upper-cased field name: its name's
// shape first, then what the embedded dictionary says it holds, and for a
// column the dictionary does not declare, any part of its name that speaks
// of a person ("OWNR_SSN", "CUST_NAME2", "DRIVER") or of free text
// ("NOTES").
Classification Classify(std::string_view field);

// What the text of an undeclared column whose name says nothing looks
// like: an e-mail address, words (free text or a person's full name), or a
// number of seven digits or more (a phone, a licence, a social security
// number); kNone for anything else (a code, a single word, a short number,
// an amount with decimals, a date or time as "2024-05-01T10:30:00"), which
// is then shown as written.
Classification ClassifyContent(std::string_view text);

// What a declared field holds, from its dictionary type ("Memo", ...) and
// title alone; kNone when neither says personal data.
Classification ClassifyDeclared(std::string_view type, std::string_view title);

}  // namespace ems
