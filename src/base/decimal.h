// Exact decimal numbers. A dBase number field holds decimal text, and a
// binary double cannot keep all of it (20 nines read as 1e20, a fraction
// of 17 digits loses its last ones); a Decimal keeps every digit, and the
// sums and products that money needs are exact, rounded only where the
// caller says.
//
//   auto d = base::Decimal::Parse("+0099.50");   // 99.5
//   d->String();                                 // "99.5"
//   (*d * *base::Decimal::Parse("3")).String();  // "298.5"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The parts of a decimal number's text, the one syntax of every reading of
// one: an optional sign, digits with an optional fraction (either side of
// the point may be empty, not both) and an optional exponent (e or E, an
// optional sign, digits); nothing else, no blanks. Never "inf", "nan", hex
// or digit separators.
struct DecimalText {
  bool negative = false;
  std::string_view number;           // the text after its sign
  std::string_view whole, fraction;  // the digits before and after the point
  int64_t exponent = 0;              // held at +-100000 and beyond when larger
};
std::optional<DecimalText> ScanDecimal(std::string_view s);

class Decimal {
 public:
  // The longest plain form Parse takes, in digits: far past any number a
  // table field can spell without an exponent, short enough that an
  // exponent cannot make a value of a megabyte.
  static constexpr size_t kMaxDigits = 1024;

  Decimal() = default;  // zero

  // The number a ScanDecimal text spells; none for any other text and for
  // a number whose plain form would have more than kMaxDigits digits.
  static std::optional<Decimal> Parse(std::string_view s);

  // The plain form: "-" for a number below zero, the whole part without
  // leading zeros ("0" when it is empty), then "." and the fraction without
  // trailing zeros when there is one. Never an exponent, a "+" or "-0".
  std::string String() const;

  bool IsZero() const { return digits_.empty(); }

  Decimal operator+(const Decimal& o) const;
  Decimal operator*(const Decimal& o) const;
  // Rounded to places digits after the point, a half away from zero.
  // REQUIRES: places >= 0.
  Decimal Rounded(int places) const;

  friend bool operator==(const Decimal&, const Decimal&) = default;

 private:
  void normalize();

  // The number is digits_ x 10^-scale_, negative when neg_. digits_ has no
  // leading zero (empty for zero) and no trailing zero while scale_ > 0.
  bool neg_ = false;
  std::string digits_;
  size_t scale_ = 0;
};

}  // namespace base
