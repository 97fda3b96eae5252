// One field of one record and its readings. What counts as blank, how
// numbers, dates and logicals are recognised is decided here, once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dbf/date.h"
#include "dbf/field.h"

namespace dbf {

class Value {
 public:
  // REQUIRES: raw stays valid while the Value is used (it views a Record).
  Value(const dbf::Field& f, std::string_view raw);

  const dbf::Field& Field() const { return *field_; }
  std::string_view Raw() const { return raw_; }
  // True when the bytes are empty after trimming blanks and zero bytes.
  bool Blank() const { return trimmed_.empty(); }
  // The raw bytes without leading and trailing blanks and zero bytes.
  std::string_view Trimmed() const { return trimmed_; }

  // By the first character: 0 F N f n false, 1 T Y t y true; anything else
  // (blank, dBase's "?") is none.
  std::optional<bool> Bool() const;
  // A base-10 signed 64-bit integer, an optional sign and digits only.
  std::optional<int64_t> Int() const;
  // An optional sign, digits with an optional fraction and an optional
  // exponent; never "inf", "nan", hex or underscores. Asterisks only
  // (dBase's overflow fill) and out-of-range numbers are none.
  std::optional<double> Float() const;
  // Exactly eight digits YYYYMMDD naming a calendar day, not all zeros.
  std::optional<dbf::Date> Date() const;

 private:
  const dbf::Field* field_;
  std::string_view raw_;
  std::string_view trimmed_;
};

// s without leading and trailing blanks and zero bytes.
std::string_view TrimBlanks(std::string_view s);
// A base-10 signed 64-bit integer: optional sign, then digits only.
std::optional<int64_t> ParseDecimalInt(std::string_view s);
// A decimal real as Value::Float reads it (no asterisk rule).
std::optional<double> ParseDecimalReal(std::string_view s);

}  // namespace dbf
