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

  // The text as shown: masked when masking is on, the field holds personal
  // data and the text is not blank; else unchanged. This is the masking
  // function callers hand to the printable rendering.
  std::string String(std::string_view field, std::string_view text) const;

  // The value as shown: String of its ordinary text form when masked (the
  // result is then text, whatever the value's type); else unchanged.
  ems::Value Value(std::string_view field, const ems::Value& v) const;

  // With masking on, a copy whose values and memo texts pass through Value
  // and String; with it off, the record as it is.
  ems::Record RedactRecord(const ems::Record& r) const;

  // The masked form of text for field, or none when it stays as it is.
  std::optional<std::string> maskText(std::string_view field, std::string_view text) const;

  // The first 8 lower-case hexadecimal characters of HMAC-SHA256 under the
  // salt over the trimmed, upper-cased text.
  std::string token(std::string_view text) const;

 private:
  friend base::Result<std::unique_ptr<Redactor>> NewRedactor(bool on);
  Redactor() = default;

  std::string salt_;
  std::atomic<bool> enabled_{false};
};

// A Redactor with a fresh 32-byte salt. Fails only when the random source
// does: "redactor: cannot generate salt: CAUSE".
base::Result<std::unique_ptr<Redactor>> NewRedactor(bool on);

}  // namespace ems
