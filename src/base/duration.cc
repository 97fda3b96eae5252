/*
 * Go-style duration text for nanosecond counts. FormatDuration builds its text from the unit
 * backwards, prepending the fraction, then seconds, minutes and hours in turn. ParseDuration sums
 * each number-and-unit term as an unsigned magnitude checked against 2^63, so the most negative
 * duration can still be read, and applies the sign at the end. RoundDuration and TruncateDuration
 * snap a duration to a multiple of another.
 */
#include "base/duration.h"

#include <limits>

#include "base/gofmt.h"

namespace base {
namespace {

constexpr uint64_t kSecond = 1000000000ULL;
// 2^63 is the magnitude of the most negative int64; positive results must stay one below it.
constexpr uint64_t kLimit = 1ULL << 63;

// Writes the fraction of v / 10^prec (".125") before `end`, dropping trailing
// zeros and the point itself when the fraction is zero; returns v / 10^prec.
uint64_t prependFraction(std::string& out, uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; i++) {
    uint64_t digit = v % 10;
    // Low-order zeros are skipped until the first non-zero digit, so 1500000000 at precision 9
    // leaves ".5".
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + frac);
  return v;
}

void prependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Negating in unsigned arithmetic keeps the most negative count exact, where negating the int64
  // would overflow.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < kSecond) {
    int prec = 0;
    if (u == 0) return "0s";
    if (u < 1000) {
      out = "ns";
    } else if (u < 1000000) {
      prec = 3;
      out = "\xC2\xB5s";  // µs, U+00B5 as Go writes it
    } else {
      prec = 6;
      out = "ms";
    }
    // Below one second a single unit is used: 1500 ns takes precision 3 and prints "1.5µs", while
    // under 1000 ns precision 0 writes no point.
    u = prependFraction(out, u, prec);
    prependInt(out, u);
  } else {
    out = "s";
    u = prependFraction(out, u, 9);
    // Worked: 90.5 s is 90500000000 ns. The fraction step leaves ".5s" and 90; 90 % 60 = 30 gives
    // "30.5s", and the remaining 1 minute gives "1m30.5s".
    prependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      prependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        prependInt(out, u);
      }
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  auto invalid = [&] { return Fail("time: invalid duration " + QuoteASCII(orig)); };
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", signed or not, is the only number allowed without a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  while (!s.empty()) {
    uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; j++) {
        if (overflow) continue;
        // Fraction digits beyond what fits are read and ignored, and scale stops growing with
        // them, so precision is lost instead of the parse failing.
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalid();
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !(s[k] >= '0' && s[k] <= '9')) k++;
    if (k == 0) return Fail("time: missing unit in duration " + QuoteASCII(orig));
    std::string_view unitName = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = 0;
    if (unitName == "ns") unit = 1;
    else if (unitName == "us" || unitName == "\xC2\xB5s" || unitName == "\xCE\xBCs") unit = 1000;
    else if (unitName == "ms") unit = 1000000;
    else if (unitName == "s") unit = kSecond;
    else if (unitName == "m") unit = 60 * kSecond;
    else if (unitName == "h") unit = 3600 * kSecond;
    else return Fail("time: unknown unit " + QuoteASCII(unitName) + " in duration " + QuoteASCII(orig));
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // Worked: "1.5h" gives v = 1, f = 5 and scale = 10. v becomes 3600e9, and f adds 5 x 3600e9
      // / 10 = 1800e9, for 5400e9 ns in all.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    d += v;
    if (d > kLimit) return invalid();
  }
  // A negative total may reach 2^63 exactly; a positive one must stop at 2^63 - 1.
  if (neg) return Duration(static_cast<int64_t>(0 - d));
  if (d > kLimit - 1) return invalid();
  return Duration(static_cast<int64_t>(d));
}

Duration RoundDuration(Duration d, Duration m) {
  int64_t dn = d.count(), mn = m.count();
  if (mn <= 0) return d;
  auto lessThanHalf = [](int64_t x, int64_t y) {
    // Doubling in unsigned arithmetic cannot overflow since x < 2^63. A remainder of exactly half
    // counts as not less, which sends it away from zero.
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
  };
  int64_t r = dn % mn;
  int64_t out = 0;
  if (dn < 0) {
    // C++ % keeps the sign of dn, so r is negated. For -7 with m 4, r is 3, which is not below
    // half, so the result is -7 + 3 - 4 = -8.
    r = -r;
    if (lessThanHalf(r, mn)) return Duration(dn + r);
    // r - mn lies in (-mn, 0): only the sum can leave the range.
    if (__builtin_add_overflow(dn, r - mn, &out)) return Duration(std::numeric_limits<int64_t>::min());
    return Duration(out);
  }
  if (lessThanHalf(r, mn)) return Duration(dn - r);
  // Results past the int64 range saturate at its maximum, as the negative branch does at its
  // minimum.
  if (__builtin_add_overflow(dn, mn - r, &out)) return Duration(std::numeric_limits<int64_t>::max());
  return Duration(out);
}

Duration TruncateDuration(Duration d, Duration m) {
  if (m.count() <= 0) return d;
  // % truncates toward zero, so -7 with m 4 gives -7 - (-3) = -4.
  return Duration(d.count() - d.count() % m.count());
}

}  // namespace base
