// The typed value of one field of one record: none (missing or blank), text,
// a whole number, a real number (with the exact decimal its field holds),
// a logical, a time (a day at midnight UTC) or memo text. This is the one form in which record values travel through
// the reader, the conversion, the masking and every report.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>

#include "dbf/date.h"

namespace dbf {

class TypedValue {
 public:
  enum class Kind { None, Text, Int, Real, Bool, Time, Memo };

  TypedValue() = default;  // none
  static TypedValue OfText(std::string s) { return TypedValue(Kind::Text, std::move(s)); }
  static TypedValue OfMemo(std::string s) { return TypedValue(Kind::Memo, std::move(s)); }
  static TypedValue OfInt(int64_t v) { return TypedValue(v); }
  // decimal: the number as base::Decimal writes it, exactly as the field
  // holds it; empty for a number that no field spelled.
  static TypedValue OfReal(double v, std::string decimal = "") { return TypedValue(Real{v, std::move(decimal)}); }
  static TypedValue OfBool(bool v) { return TypedValue(v); }
  static TypedValue OfTime(Date v) { return TypedValue(v); }

  Kind kind() const { return kind_; }
  bool IsNone() const { return kind_ == Kind::None; }
  // Text or memo text.
  bool IsText() const { return kind_ == Kind::Text || kind_ == Kind::Memo; }

  // Each accessor REQUIRES the matching kind (AsText: Text or Memo).
  const std::string& AsText() const { return std::get<std::string>(v_); }
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  double AsReal() const { return std::get<Real>(v_).v; }
  // The exact decimal of a real read from a field; empty when there is none.
  const std::string& AsDecimal() const { return std::get<Real>(v_).decimal; }
  bool AsBool() const { return std::get<bool>(v_); }
  const Date& AsTime() const { return std::get<Date>(v_); }

  // The ordinary text form: text as it is, whole numbers in decimal, reals
  // as the exact decimal their field holds (20 nines stay 20 nines), or
  // without one in the shortest form that reads back exactly (1.234567e+06),
  // "true" or "false", times as "2025-03-01 00:00:00 +0000 UTC", and "<nil>"
  // for none.
  std::string String() const;

  friend bool operator==(const TypedValue&, const TypedValue&) = default;

 private:
  struct Real {
    double v = 0;
    std::string decimal;
    friend bool operator==(const Real&, const Real&) = default;
  };
  TypedValue(Kind k, std::string s) : kind_(k), v_(std::move(s)) {}
  explicit TypedValue(int64_t v) : kind_(Kind::Int), v_(v) {}
  explicit TypedValue(Real v) : kind_(Kind::Real), v_(std::move(v)) {}
  explicit TypedValue(bool v) : kind_(Kind::Bool), v_(v) {}
  explicit TypedValue(Date v) : kind_(Kind::Time), v_(v) {}

  Kind kind_ = Kind::None;
  std::variant<std::monostate, std::string, int64_t, Real, bool, Date> v_;
};

// For test failure messages: the kind and the ordinary text form.
void PrintTo(const TypedValue& v, std::ostream* os);

}  // namespace dbf
