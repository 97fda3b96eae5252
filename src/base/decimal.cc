/*
 * Exact decimal arithmetic on a sign, a digit string and a count of fraction digits. ScanDecimal
 * splits text into sign, whole digits, fraction digits and exponent. Parse turns those parts into
 * the digit-string form, applying the exponent by moving the scale or by appending zeros. The
 * arithmetic works on unsigned digit strings through the three magnitude helpers below. Every
 * result passes through normalize, so equal numbers have equal fields and the defaulted operator==
 * compares values.
 */
#include "base/decimal.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace base {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Magnitudes as digit texts, most significant first, of the same length.
int compareMagnitudes(const std::string& a, const std::string& b) {
  // Neither side has leading zeros, so the longer text is the larger magnitude; at equal length,
  // byte order of the digits is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

// a + b; both without leading zeros.
std::string addMagnitudes(const std::string& a, const std::string& b) {
  std::string out;
  out.reserve(std::max(a.size(), b.size()) + 1);
  int carry = 0;
  // Runs until both operands and the final carry are used up, so 95 + 7 gives "102", one digit
  // longer than either input.
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    out += char('0' + d % 10);
    carry = d / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// a - b. REQUIRES: a >= b.
std::string subtractMagnitudes(const std::string& a, const std::string& b) {
  std::string out;
  out.reserve(a.size());
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Digits of b past its length count as zero. With a >= b the last borrow is zero, so nothing
    // wraps, but leading zeros can remain: 100 - 99 gives "001", and normalize strips them.
    int d = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = d < 0;
    out += char('0' + (d < 0 ? d + 10 : d));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::optional<DecimalText> ScanDecimal(std::string_view s) {
  DecimalText t;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) t.negative = s[i++] == '-';
  t.number = s.substr(i);
  size_t start = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  t.whole = s.substr(start, i - start);
  if (i < s.size() && s[i] == '.') {
    start = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    t.fraction = s.substr(start, i - start);
  }
  // A sign alone or a lone point has neither whole nor fraction digits, so "+" and "." are refused
  // before any exponent is looked at.
  if (t.whole.empty() && t.fraction.empty()) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    start = i;
    for (; i < s.size() && isDigit(s[i]); ++i)
      if (t.exponent < 100000) t.exponent = t.exponent * 10 + (s[i] - '0');
    // An e with no digits after it, as in "1e" or "1e+", is refused.
    if (i == start) return std::nullopt;
    if (negative) t.exponent = -t.exponent;
  }
  if (i != s.size()) return std::nullopt;
  return t;
}

std::optional<Decimal> Decimal::Parse(std::string_view s) {
  auto t = ScanDecimal(s);
  if (!t) return std::nullopt;
  // Leading zeros say nothing; they do not count against the limit.
  std::string digits;
  for (std::string_view part : {t->whole, t->fraction})
    for (char c : part)
      if (!(digits.empty() && c == '0')) digits += c;
  if (digits.empty()) return Decimal();
  if (digits.size() > kMaxDigits) return std::nullopt;
  // Worked: "+0099.50" gives digits "9950" and scale 2 - 0 = 2, which the trim below turns into
  // "995" at scale 1, that is 99.5. With "12e3" the scale is -3, so three zeros are appended and
  // the scale becomes 0.
  int64_t scale = int64_t(t->fraction.size()) - t->exponent;
  if (scale < 0) {
    if (digits.size() + uint64_t(-scale) > kMaxDigits) return std::nullopt;
    digits.append(size_t(-scale), '0');
    scale = 0;
  }
  // Trailing zeros of the fraction go before the length is judged.
  while (scale > 0 && digits.back() == '0') digits.pop_back(), --scale;
  // A scale this large means the fraction alone needs kMaxDigits places or more, past the limit on
  // the plain form.
  if (uint64_t(scale) >= kMaxDigits) return std::nullopt;
  Decimal d;
  d.neg_ = t->negative;
  d.digits_ = std::move(digits);
  d.scale_ = size_t(scale);
  d.normalize();
  return d;
}

void Decimal::normalize() {
  size_t lead = digits_.find_first_not_of('0');
  digits_.erase(0, lead == std::string::npos ? digits_.size() : lead);
  while (scale_ > 0 && !digits_.empty() && digits_.back() == '0') digits_.pop_back(), --scale_;
  // Zero goes back to the default state, so "-0" and 0.000 compare equal to Decimal().
  if (digits_.empty()) neg_ = false, scale_ = 0;
}

std::string Decimal::String() const {
  if (digits_.empty()) return "0";
  std::string out = neg_ ? "-" : "";
  // Fewer digits than the scale means the fraction starts with zeros: digits "5" at scale 3 prints
  // "0.005".
  if (digits_.size() <= scale_) {
    out += "0.";
    out.append(scale_ - digits_.size(), '0');
    out += digits_;
    return out;
  }
  size_t whole = digits_.size() - scale_;
  out.append(digits_, 0, whole);
  if (scale_ > 0) out += "." + digits_.substr(whole);
  return out;
}

Decimal Decimal::operator+(const Decimal& o) const {
  size_t scale = std::max(scale_, o.scale_);
  std::string a = digits_ + std::string(scale - scale_, '0');
  std::string b = o.digits_ + std::string(scale - o.scale_, '0');
  // Zero has no digits; aligned, a and b are plain integers again.
  a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
  b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
  Decimal out;
  out.scale_ = scale;
  if (neg_ == o.neg_) {
    out.neg_ = neg_;
    out.digits_ = addMagnitudes(a, b);
  } else if (compareMagnitudes(a, b) >= 0) {
    out.neg_ = neg_;
    out.digits_ = subtractMagnitudes(a, b);
  } else {
    out.neg_ = o.neg_;
    out.digits_ = subtractMagnitudes(b, a);
  }
  out.normalize();
  return out;
}

Decimal Decimal::operator*(const Decimal& o) const {
  if (IsZero() || o.IsZero()) return Decimal();
  // Schoolbook product: digit i of this times digit j of o lands at i+j+1, which leaves acc[0] for
  // the final carry. For example, 12 x 3 fills [0,3,6], read as "036" and trimmed to 36.
  std::vector<int> acc(digits_.size() + o.digits_.size(), 0);
  for (size_t i = 0; i < digits_.size(); ++i)
    for (size_t j = 0; j < o.digits_.size(); ++j)
      acc[i + j + 1] += (digits_[i] - '0') * (o.digits_[j] - '0');
  // Carries move toward the front; acc[0] ends below 10 because a product of n and m digits fits
  // in n+m digits.
  for (size_t k = acc.size() - 1; k > 0; --k) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  Decimal out;
  out.neg_ = neg_ != o.neg_;
  out.scale_ = scale_ + o.scale_;
  for (int d : acc) out.digits_ += char('0' + d);
  out.normalize();
  return out;
}

Decimal Decimal::Rounded(int places) const {
  size_t keep = size_t(std::max(places, 0));
  if (scale_ <= keep) return *this;
  size_t cut = scale_ - keep;
  // Enough leading zeros that the first digit cut has a place.
  std::string d = digits_.size() > cut ? digits_ : std::string(cut + 1 - digits_.size(), '0') + digits_;
  // Only the first digit cut decides. Rounding 2.45 to one place cuts the "5" of "245", so "24"
  // becomes "25", giving 2.5. The sign is kept, so halves go away from zero. For 0.05 the text is
  // first padded to "05".
  bool up = d[d.size() - cut] >= '5';
  Decimal out;
  out.neg_ = neg_;
  out.scale_ = keep;
  out.digits_ = d.substr(0, d.size() - cut);
  if (up) out.digits_ = addMagnitudes(out.digits_, "1");
  out.normalize();
  return out;
}

}  // namespace base
