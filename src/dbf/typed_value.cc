/*
 * Packs a table value into 16 bytes: a kind, plus either inline text, an integer, a double with
 * its decimal digits as nibbles, a flag or a date, or a length and a pointer to a heap block for
 * text or decimals too long to fit inline. Constructors and the Of functions fill the bytes, and
 * the As accessors read them back, giving a zero value for any other kind. Copying duplicates the
 * heap block, while moving hands its pointer over. String, equality and PrintTo are built on the
 * accessors.
 */
#include "dbf/typed_value.h"

#include <cstring>
#include <ostream>
#include <type_traits>

#include "base/gofmt.h"

namespace dbf {
namespace {

// The layouts below depend on these sizes: fields sit at offsets 2, 4 and 8 within 16 bytes, and a
// Date fills bytes 4 to 15 and is moved with memcpy.
static_assert(sizeof(TypedValue) == 16);
static_assert(std::is_trivially_copyable_v<Date> && sizeof(Date) == 12);

// A decimal's characters as four bits each: the digits, '.' and '-'.
int nibbleOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '.') return 10;
  if (c == '-') return 11;
  return -1;
}

// This table is indexed by nibble value, so its order must match nibbleOf, where 10 is '.' and 11
// is '-'.
constexpr char kNibbleChars[] = "0123456789.-";

}  // namespace

TypedValue::TypedValue(Kind k, std::string_view s) : TypedValue(k) {
  // Text longer than kInlineText goes to the heap with no head; shorter text sits at byte 2 with
  // its length in byte 1.
  if (s.size() > kInlineText) {
    setLong(nullptr, 0, s);
    return;
  }
  b_[1] = static_cast<unsigned char>(s.size());
  if (!s.empty()) std::memcpy(b_ + 2, s.data(), s.size());
}

TypedValue TypedValue::OfInt(int64_t v) {
  TypedValue t(Kind::Int);
  std::memcpy(t.b_ + 8, &v, sizeof v);
  return t;
}

TypedValue TypedValue::OfReal(double v, std::string_view decimal) {
  TypedValue t(Kind::Real);
  // A decimal is packed only when it is short enough and every character is a digit, '.' or '-';
  // otherwise the double and the decimal text share one heap block, with the double first.
  bool packs = decimal.size() <= kInlineDecimal;
  for (size_t i = 0; packs && i < decimal.size(); ++i) packs = nibbleOf(decimal[i]) >= 0;
  if (!packs) {
    t.setLong(reinterpret_cast<const char*>(&v), sizeof v, decimal);
    return t;
  }
  std::memcpy(t.b_ + 8, &v, sizeof v);
  t.b_[1] = static_cast<unsigned char>(decimal.size());
  // Two characters go in each byte, the first in the low nibble, ORed into bytes that must start
  // at zero; for "-1.5", byte 2 becomes 0x1B, byte 3 becomes 0x5A and byte 1 holds 4.
  for (size_t i = 0; i < decimal.size(); ++i)
    t.b_[2 + i / 2] |= static_cast<unsigned char>(nibbleOf(decimal[i]) << (i % 2 ? 4 : 0));
  return t;
}

TypedValue TypedValue::OfBool(bool v) {
  TypedValue t(Kind::Bool);
  t.b_[8] = v ? 1 : 0;
  return t;
}

TypedValue TypedValue::OfTime(Date v) {
  TypedValue t(Kind::Time);
  std::memcpy(t.b_ + 4, &v, sizeof v);
  return t;
}

TypedValue::TypedValue(const TypedValue& o) {
  std::memcpy(b_, o.b_, sizeof b_);
  // A heap value gets its own block so that each copy can release its own; the pointer copied at
  // byte 8 is then overwritten.
  if (!o.isLong()) return;
  char* copy = new char[o.blockSize()];
  std::memcpy(copy, o.block(), o.blockSize());
  std::memcpy(b_ + 8, &copy, sizeof copy);
}

TypedValue::TypedValue(TypedValue&& o) noexcept {
  std::memcpy(b_, o.b_, sizeof b_);
  // Zeroing the source drops its pointer, so the block is freed only once.
  std::memset(o.b_, 0, sizeof o.b_);
}

TypedValue& TypedValue::operator=(const TypedValue& o) {
  // Copies into a temporary and move-assigns it, which releases any old block first.
  if (this != &o) *this = TypedValue(o);
  return *this;
}

TypedValue& TypedValue::operator=(TypedValue&& o) noexcept {
  if (this == &o) return *this;
  release();
  std::memcpy(b_, o.b_, sizeof b_);
  std::memset(o.b_, 0, sizeof o.b_);
  return *this;
}

char* TypedValue::block() const {
  char* p;
  std::memcpy(&p, b_ + 8, sizeof p);
  return p;
}

uint32_t TypedValue::longSize() const {
  uint32_t n;
  std::memcpy(&n, b_ + 4, sizeof n);
  return n;
}

// A long real's block also holds the double ahead of the decimal text, and longSize does not count
// it.
size_t TypedValue::blockSize() const { return longSize() + (kind() == Kind::Real ? sizeof(double) : 0); }

void TypedValue::setLong(const char* head, size_t headSize, std::string_view tail) {
  char* p = new char[headSize + tail.size()];
  if (headSize) std::memcpy(p, head, headSize);
  if (!tail.empty()) std::memcpy(p + headSize, tail.data(), tail.size());
  const auto n = static_cast<uint32_t>(tail.size());
  // kLong in the length byte marks the heap form, with the size at byte 4 and the pointer at byte
  // 8.
  b_[1] = kLong;
  std::memcpy(b_ + 4, &n, sizeof n);
  std::memcpy(b_ + 8, &p, sizeof p);
}

void TypedValue::release() {
  if (isLong()) delete[] block();
  std::memset(b_, 0, sizeof b_);
}

std::string_view TypedValue::AsText() const {
  if (!IsText()) return {};
  if (isLong()) return {block(), longSize()};
  return {reinterpret_cast<const char*>(b_ + 2), b_[1]};
}

int64_t TypedValue::AsInt() const {
  int64_t v = 0;
  if (kind() == Kind::Int) std::memcpy(&v, b_ + 8, sizeof v);
  return v;
}

double TypedValue::AsReal() const {
  double v = 0;
  if (kind() == Kind::Real) std::memcpy(&v, isLong() ? block() : reinterpret_cast<const char*>(b_ + 8), sizeof v);
  return v;
}

std::string TypedValue::AsDecimal() const {
  if (kind() != Kind::Real) return "";
  if (isLong()) return std::string(block() + sizeof(double), longSize());
  std::string s(b_[1], '0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = kNibbleChars[(b_[2 + i / 2] >> (i % 2 ? 4 : 0)) & 0xF];
  return s;
}

bool TypedValue::AsBool() const { return kind() == Kind::Bool && b_[8] != 0; }

Date TypedValue::AsTime() const {
  Date d;
  if (kind() == Kind::Time) std::memcpy(&d, b_ + 4, sizeof d);
  return d;
}

std::string TypedValue::String() const {
  switch (kind()) {
    case Kind::None: return "<nil>";
    case Kind::Text:
    case Kind::Memo: return std::string(AsText());
    case Kind::Int: return std::to_string(AsInt());
    case Kind::Real: {
      std::string d = AsDecimal();
      // An empty decimal falls back to formatting the double.
      return d.empty() ? base::FormatReal(AsReal()) : d;
    }
    case Kind::Bool: return AsBool() ? "true" : "false";
    case Kind::Time: return AsTime().String();
  }
  return "";
}

bool operator==(const TypedValue& a, const TypedValue& b) {
  using K = TypedValue::Kind;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::None: return true;
    case K::Text:
    case K::Memo: return a.AsText() == b.AsText();
    case K::Int: return a.AsInt() == b.AsInt();
    // Both parts must match, so equal doubles written as "1.5" and "1.50" compare unequal.
    case K::Real: return a.AsReal() == b.AsReal() && a.AsDecimal() == b.AsDecimal();
    case K::Bool: return a.AsBool() == b.AsBool();
    case K::Time: return a.AsTime() == b.AsTime();
  }
  return false;
}

void PrintTo(const TypedValue& v, std::ostream* os) {
  // The names are indexed by the kind's number, so they must follow the order of Kind.
  static const char* kNames[] = {"none", "text", "int", "real", "bool", "time", "memo"};
  *os << kNames[static_cast<int>(v.kind())] << "(" << v.String() << ")";
}

}  // namespace dbf
