#include "dbf/value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/decimal.h"
#include "base/gofmt.h"
#include "base/text.h"
#include "dbf/table.h"

namespace dbf {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Plain loops: find_first_not_of with a small set costs a memchr per byte.
std::string_view trimRight(std::string_view s, std::string_view cut) {
  size_t e = s.size();
  while (e > 0 && cut.find(s[e - 1]) != std::string_view::npos) --e;
  return s.substr(0, e);
}

bool isASCIISpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// False only for a byte that cannot start or end a white-space character:
// ASCII other than white space.
bool mayBeSpace(char c) { return isASCIISpace(c) || static_cast<unsigned char>(c) >= 0x80; }

bool isBlankByte(char c) { return c == ' ' || c == '\0'; }

// A 4-byte memo field holds its block number as a 32-bit little-endian
// number unless its bytes are the decimal digits (and blanks) of one.
// Zero bytes are part of such a number (block 32 is 20 00 00 00), so it is
// never judged blank by the trimming that text fields get.
bool binaryPointer(const Field& f, std::string_view raw) {
  if (f.Type != 'M' || f.Length != 4 || raw.size() != 4) return false;
  bool decimal = true, blank = true;
  for (char c : raw) {
    decimal &= isDigit(c) || c == ' ';
    blank &= c == ' ';
  }
  // Four zero bytes are block 0, no memo; four blanks are a blank field.
  return !decimal && !blank && raw != std::string_view("\0\0\0\0", 4);
}

std::string_view trimRightBlanks(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && isBlankByte(s[e - 1])) --e;
  return s.substr(0, e);
}

uint64_t le(std::string_view raw) {
  uint64_t v = 0;
  for (size_t k = raw.size(); k-- > 0;) v = v << 8 | static_cast<unsigned char>(raw[k]);
  return v;
}

// The binary number fields of dBase 7 and Visual FoxPro: I (and "+", an
// autoincrement) a 32-bit whole number, O a 64-bit real, Y a 64-bit count
// of ten-thousandths (currency), B a 64-bit real in a Visual FoxPro table
// (version 0x30 to 0x32; elsewhere B is a memo). Their bytes are the
// number, so no trimming of blanks decides whether they hold one; only a
// field of blanks (never set) holds none. Not one of them: nothing.
std::optional<TypedValue> binaryNumber(const Field& f, std::string_view raw, uint8_t version) {
  const bool vfpDouble = f.Type == 'B' && version >= 0x30 && version <= 0x32;
  const size_t want = f.Type == 'I' || f.Type == '+' ? 4 : f.Type == 'O' || f.Type == 'Y' || vfpDouble ? 8 : 0;
  if (want == 0 || raw.size() != want) return std::nullopt;
  if (raw.find_first_not_of(' ') == std::string_view::npos) return TypedValue();
  const uint64_t bits = le(raw);
  if (want == 4) return TypedValue::OfInt(static_cast<int32_t>(static_cast<uint32_t>(bits)));
  if (f.Type == 'Y') {
    const int64_t units = static_cast<int64_t>(bits);
    const uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    std::string exact = fmt::format("{}{}.{:04d}", units < 0 ? "-" : "", mag / 10000, mag % 10000);
    auto d = base::Decimal::Parse(exact);
    return TypedValue::OfReal(static_cast<double>(units) / 10000.0, d ? d->String() : exact);
  }
  double x;
  std::memcpy(&x, &bits, sizeof x);
  const std::string shown = base::FormatReal(x);
  auto d = std::isfinite(x) ? base::Decimal::Parse(shown) : std::nullopt;
  if (!d) return TypedValue::OfText(shown);
  return TypedValue::OfReal(x, d->String());
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlankByte(s[b])) ++b;
  while (e > b && isBlankByte(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::optional<int64_t> ParseDecimalInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const char* p = s.data();
  const char* end = p + s.size();
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (p == end) return std::nullopt;
  uint64_t v = 0;
  for (; p < end; ++p) {
    if (!isDigit(*p)) return std::nullopt;
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, uint64_t(*p - '0'), &v))
      return std::nullopt;
  }
  constexpr uint64_t kMax = uint64_t{1} << 63;
  if (neg) {
    if (v > kMax) return std::nullopt;
    return v == kMax ? INT64_MIN : -static_cast<int64_t>(v);
  }
  if (v >= kMax) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<double> ParseDecimalReal(std::string_view s) {
  // Syntax first, so nothing looser than a plain decimal number gets through
  // (from_chars alone would take "inf", "nan" and hex digits).
  auto t = base::ScanDecimal(s);
  if (!t) return std::nullopt;
  bool neg = t->negative;
  double v = 0;
  auto res = std::from_chars(t->number.data(), s.data() + s.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Tell overflow (none, like Go's range error) from underflow (zero):
    // place the first significant digit relative to the decimal point.
    int64_t mag;
    if (size_t w = t->whole.find_first_not_of('0'); w != std::string_view::npos)
      mag = static_cast<int64_t>(t->whole.size() - w) - 1;
    else if (size_t f = t->fraction.find_first_not_of('0'); f != std::string_view::npos)
      mag = -static_cast<int64_t>(f) - 1;
    else
      return neg ? -0.0 : 0.0;
    if (mag + t->exponent >= 0) return std::nullopt;
    return neg ? -0.0 : 0.0;
  }
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  if (std::isinf(v)) return std::nullopt;
  return neg ? -v : v;
}

Value::Value(const dbf::Field& f, std::string_view raw) : field_(&f), raw_(raw), trimmed_(TrimBlanks(raw)) {}

std::optional<bool> Value::Bool() const {
  if (trimmed_.empty()) return std::nullopt;
  switch (trimmed_[0]) {
    case '0': case 'F': case 'N': case 'f': case 'n': return false;
    case '1': case 'T': case 'Y': case 't': case 'y': return true;
  }
  return std::nullopt;
}

std::optional<int64_t> Value::Int() const { return ParseDecimalInt(trimmed_); }

std::optional<double> Value::Float() const {
  if (trimmed_.empty() || trimmed_.find_first_not_of('*') == std::string_view::npos) return std::nullopt;
  return ParseDecimalReal(trimmed_);
}

std::optional<dbf::Date> Value::Date() const {
  std::string_view s = trimmed_;
  if (s.size() != 8 || s == "00000000") return std::nullopt;
  for (char c : s)
    if (!isDigit(c)) return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t k = at; k < at + n; ++k) v = v * 10 + (s[k] - '0');
    return v;
  };
  int y = num(0, 4), m = num(4, 2), d = num(6, 2);
  if (!dbf::Date::Valid(y, m, d)) return std::nullopt;
  return dbf::Date(y, m, d);
}

// --- Record readings ---

dbf::Value Record::valueOf(const dbf::Field& f) const {
  return dbf::Value(f, std::string_view(raw_).substr(static_cast<size_t>(f.Offset()), static_cast<size_t>(f.Length)));
}

std::optional<dbf::Value> Record::Value(std::string_view name) const {
  const dbf::Field* f = t_ ? t_->Field(name) : nullptr;
  if (!f || static_cast<size_t>(f->Offset()) + static_cast<size_t>(f->Length) > raw_.size()) return std::nullopt;
  return valueOf(*f);
}

bool Record::defaultDecoder() const {
  auto* fn = t_->Decode.target<std::string (*)(std::string_view)>();
  return fn && *fn == &DecodeCP1252;
}

std::string Record::stringOf(const dbf::Field& f) const {
  std::string_view raw = valueOf(f).Raw();
  // The default decoder keeps blanks and zero bytes as they are, so they can
  // be cut before decoding rather than copied and cut after.
  if (defaultDecoder()) return DecodeCP1252(trimRightBlanks(raw));
  std::string s = t_->Decode(raw);
  s.resize(trimRightBlanks(s).size());
  return s;
}

std::string Record::textOf(const dbf::Field& f) const {
  std::string s;
  if (defaultDecoder()) {
    // ASCII white space decodes to itself and would be trimmed anyway.
    std::string_view raw = trimRightBlanks(valueOf(f).Raw());
    size_t b = 0;
    while (b < raw.size() && isASCIISpace(raw[b])) ++b;
    s = DecodeCP1252(raw.substr(b));
  } else {
    s = stringOf(f);
  }
  if (!s.empty() && !mayBeSpace(s.front()) && !mayBeSpace(s.back())) return s;
  std::string_view t = base::TrimSpace(s);
  return t.size() == s.size() ? s : std::string(t);
}

std::string Record::String(std::string_view name) const {
  auto v = Value(name);
  return v ? stringOf(v->Field()) : std::string();
}

std::string Record::Text(std::string_view name) const {
  auto v = Value(name);
  return v ? textOf(v->Field()) : std::string();
}

base::Result<std::string> Record::Memo(std::string_view name) const {
  auto v = Value(name);
  if (!v) return base::Fail("no field " + base::Quote(name));
  return memoOf(v->Field());
}

base::Result<std::string> Record::memoOf(const dbf::Field& f) const {
  std::string quoted = base::Quote(f.Name);
  if (f.Type != 'M') return base::Fail("field " + quoted + " is type " + char(f.Type) + ", not memo");
  dbf::Value v = valueOf(f);
  const bool binary = binaryPointer(f, v.Raw());
  if (v.Blank() && !binary) return std::string();
  int64_t block;
  if (auto n = v.Int(); n && !binary) {
    block = *n;
  } else if (f.Length == 4) {
    auto b = reinterpret_cast<const unsigned char*>(v.Raw().data());
    block = static_cast<int64_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  } else {
    return base::Fail("field " + quoted + ": unreadable memo pointer " + base::Quote(v.Raw()));
  }
  if (!t_->memo_) {
    auto why = t_->MemoErr();
    return base::Fail(why ? base::Wrap(*why, "field " + quoted) : base::Error("field " + quoted + ": no memo file"));
  }
  auto bytes = t_->memo_->Block(block);
  if (!bytes) return base::Fail(base::Wrap(bytes.error(), "field " + quoted));
  std::string s = t_->Decode(*bytes);
  s.resize(trimRight(s, std::string_view(" \0\r\n", 4)).size());
  return s;
}

TypedValue Record::Interface(std::string_view name) const {
  const dbf::Field* f = t_ ? t_->Field(name) : nullptr;
  return f ? Interface(*f) : TypedValue();
}

TypedValue Record::Interface(const dbf::Field& f) const {
  if (static_cast<size_t>(f.Offset()) + static_cast<size_t>(f.Length) > raw_.size()) return {};
  dbf::Value v = valueOf(f);
  if (auto n = binaryNumber(f, v.Raw(), t_->Version)) return *n;
  if (v.Blank() && !binaryPointer(f, v.Raw())) return {};
  switch (f.Type) {
    case 'D':
      if (auto d = v.Date()) return TypedValue::OfTime(*d);
      break;
    case 'N':
    case 'F':
      if (f.Decimal == 0)
        if (auto n = v.Int()) return TypedValue::OfInt(*n);
      // The double is for arithmetic; what is written is the decimal the
      // field holds. A number whose plain form would be absurdly long is
      // read as the text it is, so that it is noted and not written as 0.
      if (auto x = v.Float())
        if (auto exact = base::Decimal::Parse(v.Trimmed())) return TypedValue::OfReal(*x, exact->String());
      break;
    case 'L':
      if (auto b = v.Bool()) return TypedValue::OfBool(*b);
      break;
    case 'M': {
      auto m = memoOf(f);
      return m ? TypedValue::OfMemo(std::move(*m)) : TypedValue();
    }
  }
  return TypedValue::OfText(textOf(f));
}

}  // namespace dbf
