// The typed value of one field of one record: none (missing or blank), text,
// a whole number, a real number (with the exact decimal its field holds),
// a logical, a time (a day at midnight UTC) or memo text. This is the one form in which record values travel through
// the reader, the conversion, the masking and every report.
//
// A table of many lines holds one value per field of every record, so a
// value is 16 bytes: text of up to 14 bytes and a real's decimal of up to 12
// characters are kept in place, longer ones in one block of their own.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "dbf/date.h"

namespace dbf {

class TypedValue {
 public:
  enum class Kind : uint8_t { None, Text, Int, Real, Bool, Time, Memo };

  TypedValue() = default;  // none
  static TypedValue OfText(std::string_view s) { return TypedValue(Kind::Text, s); }
  static TypedValue OfMemo(std::string_view s) { return TypedValue(Kind::Memo, s); }
  static TypedValue OfInt(int64_t v);
  // decimal: the number as base::Decimal writes it, exactly as the field
  // holds it; empty for a number that no field spelled.
  static TypedValue OfReal(double v, std::string_view decimal = "");
  static TypedValue OfBool(bool v);
  static TypedValue OfTime(Date v);

  TypedValue(const TypedValue& o);
  TypedValue(TypedValue&& o) noexcept;
  TypedValue& operator=(const TypedValue& o);
  TypedValue& operator=(TypedValue&& o) noexcept;
  ~TypedValue() {
    if (isLong()) delete[] block();
  }

  Kind kind() const { return static_cast<Kind>(b_[0]); }
  bool IsNone() const { return kind() == Kind::None; }
  // Text or memo text.
  bool IsText() const { return kind() == Kind::Text || kind() == Kind::Memo; }

  // Each accessor REQUIRES the matching kind (AsText: Text or Memo); of
  // another kind it gives the empty text, 0, false or the zero date. The
  // text lives as long as the value and is not changed.
  std::string_view AsText() const;
  int64_t AsInt() const;
  double AsReal() const;
  // The exact decimal of a real read from a field; empty when there is none.
  std::string AsDecimal() const;
  bool AsBool() const;
  Date AsTime() const;

  // The ordinary text form: text as it is, whole numbers in decimal, reals
  // as the exact decimal their field holds (20 nines stay 20 nines), or
  // without one in the shortest form that reads back exactly (1.234567e+06),
  // "true" or "false", times as "2025-03-01 00:00:00 +0000 UTC", and "<nil>"
  // for none.
  std::string String() const;

  friend bool operator==(const TypedValue& a, const TypedValue& b);

 private:
  // b_[0] is the kind; the rest by kind:
  //   Text, Memo  b_[1] the length (up to 14) and the bytes from b_[2]; or
  //               b_[1] kLong, the length at b_[4] and the block at b_[8]
  //   Int, Real   the number at b_[8]; a real's decimal as b_[1] characters
  //               packed two a byte from b_[2], or b_[1] kLong, the length
  //               at b_[4] and at b_[8] the block holding the number, then
  //               the decimal
  //   Bool        b_[8]
  //   Time        the date at b_[4]
  static constexpr uint8_t kLong = 0xFF;
  static constexpr size_t kInlineText = 14;
  static constexpr size_t kInlineDecimal = 12;

  TypedValue(Kind k, std::string_view s);
  explicit TypedValue(Kind k) { b_[0] = static_cast<unsigned char>(k); }

  bool isLong() const { return (IsText() || kind() == Kind::Real) && b_[1] == kLong; }
  // The long form's block and its size in bytes.
  char* block() const;
  size_t blockSize() const;
  uint32_t longSize() const;
  void setLong(const char* head, size_t headSize, std::string_view tail);
  void release();

  alignas(8) unsigned char b_[16] = {};
};

// For test failure messages: the kind and the ordinary text form.
void PrintTo(const TypedValue& v, std::ostream* os);

}  // namespace dbf
