// Masking of personal data for what a person sees (the control panel, the
// inspection report, the printable rendering). Fields are classified by
// what they hold (classify.h); a masked value becomes a placeholder (memo
// and free text, masked whole), or a token that is the same
// for equal values within one Redactor, so a reader still sees that two
// fields name the same person without seeing who. The tokens are keyed by
// a random salt that is never stored, shown or written, so they differ
// between runs. Documents sent to the backend are never masked.
//
// Safe for use from several tasks: the salt never changes and the switch is
// atomic.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ems/classify.h"
#include "ems/transaction.h"

namespace ems {

class Redactor {
 public:
  // Masking on or off.
  bool Enabled() const;
  // Takes effect for every later call from any task.
  void SetEnabled(bool on);

  // The text as shown: masked when masking is on, the field's name says it
  // holds personal data and the text is not blank; else unchanged. This is
  // the masking function callers hand to the printable rendering.
  std::string String(std::string_view field, std::string_view text) const;

  // The text as shown for text read from an EMS table's column field (a
  // value a finding or a conversion note quotes): as String, but judged by
  // what it looks like where the field's name and declaration say nothing
  // of it (maskColumn).
  std::string Column(std::string_view field, std::string_view text) const;

  // The value as shown: the masked form of its ordinary text form (the
  // result is then text, whatever the value's type); else unchanged. Memo
  // text is memo text by its dBase type: it is masked whatever the field's
  // name, declared or not. A number of a column the dictionary does not
  // declare and whose name says nothing is judged by its digits, as a text
  // is (a phone kept as a whole number).
  ems::Value Value(std::string_view field, const ems::Value& v) const;

  // With masking on, a copy whose values pass through Value and whose memo
  // texts are all masked; with it off, the record as it is.
  ems::Record RedactRecord(const ems::Record& r) const;

  // The masked form of text for field, or none when it stays as it is.
  std::optional<std::string> maskText(std::string_view field, std::string_view text) const;
  // The same for text read from an EMS table's column field: the text of a
  // column the dictionary does not declare and whose name says nothing, or
  // of one it declares as a number, a date or a yes/no (which a text is
  // not), is judged by what it looks like (ClassifyContent). Not for the
  // names of elements that the rendering hands in, which no table declares.
  std::optional<std::string> maskColumn(std::string_view field, std::string_view text) const;

  // The first 8 lower-case hexadecimal characters of HMAC-SHA256 under the
  // salt over the trimmed, upper-cased text.
  std::string token(std::string_view text) const;

 private:
  friend base::Result<std::unique_ptr<Redactor>> NewRedactor(bool on);
  friend std::string IssueMessage(const Redactor* r, const ems::Issue& issue);
  Redactor() = default;
  // text in the form c gives it, or none for kNone and blank text.
  std::optional<std::string> masked(const Classification& c, std::string_view text) const;
  // The memo placeholder of a non-blank text.
  std::optional<std::string> memo(std::string_view text) const;

  std::string salt_;
  std::atomic<bool> enabled_{false};
};

// A finding's message as shown under r (none counts as masking off). A
// finding that names a field may quote that field's content, as in
// `unreadable memo pointer "Ann Lee 42"`: with masking on, every quoted
// text in it other than the field's own name is shown as a value of that
// field would be (all of it masked for a memo column, as memo text is).
std::string IssueMessage(const Redactor* r, const ems::Issue& issue);

// A Redactor with a fresh 32-byte salt. Fails only when the random source
// does: "redactor: cannot generate salt: CAUSE".
base::Result<std::unique_ptr<Redactor>> NewRedactor(bool on);

}  // namespace ems
