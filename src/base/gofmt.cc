/*
 * Implements Go-style quoting, unquoting, real-number and padding helpers, with no shared state
 * beyond constant tables. Quote walks the input rune by rune through DecodeRune and escapes
 * whatever is not printable. ReplaceQuoted does the reverse: it finds double-quoted spans in a
 * message, undoes their escapes with unescape, and hands each span to a callback. AppendReal turns
 * the shortest round-trip scientific output of std::to_chars into Go's %v layout. The padding
 * helpers measure width in runes, not bytes.
 */
#include "base/gofmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"

namespace base {

std::string Quote(std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto [r, n] = DecodeRune(s.substr(i));
    // A failed decode of length one marks an invalid byte. It is escaped from the raw byte,
    // because r holds kRuneError rather than the byte.
    if (r == kRuneError && n == 1) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      i += 1;
      continue;
    }
    i += n;
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrint(r)) {
      AppendRune(out, r);
    } else if (r < ' ' || r == 0x7F) {
      out += "\\x";
      out += kHex[(r >> 4) & 15];
      out += kHex[r & 15];
    } else if (r < 0x10000) {
      out += "\\u";
      for (int sh = 12; sh >= 0; sh -= 4) out += kHex[(r >> sh) & 15];
    } else {
      out += "\\U";
      for (int sh = 28; sh >= 0; sh -= 4) out += kHex[(r >> sh) & 15];
    }
  }
  out += '"';
  return out;
}

void AppendReal(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  // With no precision, scientific to_chars gives the shortest digits that read back exactly:
  // 1234567.0 gives "1.234567e+06".
  char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  // buf is "[-]d[.ddd]e[+-]xx": gather the digits and read the exponent.
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  size_t n = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exp = 0;
  // Skips the 'e' and any '+' sign, since from_chars does not accept a leading plus. A '-' is read
  // as part of the number.
  std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  // 1234567 has exp 6 and prints "1.234567e+06". 0.00001 has exp -5 and prints "1e-05".
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += eb;
    return;
  }
  // 0.00123 has digits "123" and exp -3, giving "0." plus two zeros plus "123".
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, n);
    return;
  }
  size_t intLen = static_cast<size_t>(exp) + 1;
  // 100000 has digits "1", exp 5 and intLen 6, so five zeros follow the digit.
  if (n <= intLen) {
    out.append(digits, n);
    out.append(intLen - n, '0');
    return;
  }
  // 12.5 has digits "125", exp 1 and intLen 2, giving "12" "." "5".
  out.append(digits, intLen);
  out += '.';
  out.append(digits + intLen, n - intLen);
}

std::string FormatReal(double v) {
  std::string out;
  AppendReal(out, v);
  return out;
}

std::string FormatFixed(double v, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // 1e308 with 100 decimals needs a little over 400 characters.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
  // A failed conversion yields this marker text instead of a number.
  if (res.ec != std::errc()) return "%!f(BADPREC)";
  return std::string(buf, res.ptr);
}

namespace {

// Returns -1 for a non-hex character, which ends unescape's digit loop.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape at s[i] (just after its backslash) undone into out; gives the
// index after it.
size_t unescape(std::string_view s, size_t i, std::string& out) {
  char c = s[i];
  // x, u and U read up to 2, 4 or 8 hex digits. Any other character is a one-character escape.
  size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
  if (digits == 0) {
    static constexpr std::string_view kFrom = "abfnrtv", kTo = "\a\b\f\n\r\t\v";
    size_t k = kFrom.find(c);
    // A letter in kFrom becomes its control character. Anything else, such as '"' or '\\', stands
    // for itself.
    out += k == std::string_view::npos ? c : kTo[k];
    return i + 1;
  }
  uint32_t v = 0;
  size_t j = i + 1;
  // Stops early at the end of text or at a non-hex character: "\x4g" gives v = 4 and resumes at
  // 'g'.
  for (; j < s.size() && j <= i + digits && hexDigit(s[j]) >= 0; ++j) v = v * 16 + static_cast<uint32_t>(hexDigit(s[j]));
  if (c == 'x')
    out += static_cast<char>(v);
  else
    AppendRune(out, static_cast<char32_t>(v));
  return j;
}

}  // namespace

std::string ReplaceQuoted(std::string_view msg,
                          const std::function<std::optional<std::string>(const QuotedText&)>& replace) {
  std::string out;
  size_t i = 0;
  while (i < msg.size()) {
    size_t open = msg.find('"', i);
    if (open == std::string_view::npos) break;
    QuotedText q{open, open + 1, ""};
    // Escapes are consumed whole, so an escaped quote does not close the span.
    while (q.close < msg.size() && msg[q.close] != '"') {
      // A backslash that is the last character is copied as it is.
      if (msg[q.close] == '\\' && q.close + 1 < msg.size())
        q.close = unescape(msg, q.close + 1, q.text);
      else
        q.text += msg[q.close++];
    }
    // For an unclosed quote, the text from i onwards is copied unchanged by the final append.
    if (q.close >= msg.size()) break;
    out.append(msg.substr(i, open - i));
    // The replacement covers both quotes. nullopt keeps the original span, escapes included.
    if (auto r = replace(q))
      out += *r;
    else
      out.append(msg.substr(open, q.close - open + 1));
    i = q.close + 1;
  }
  out.append(msg.substr(i));
  return out;
}

std::string QuoteASCII(std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Escapes control bytes and every byte of a non-ASCII rune, using DecodeRune's length for the
    // byte count: "é" becomes "\xc3\xa9".
    if (c < ' ' || c >= 0x80) {
      size_t n = c < 0x80 ? 1 : DecodeRune(s.substr(i)).second;
      for (size_t j = 0; j < n; j++) {
        unsigned char b = static_cast<unsigned char>(s[i + j]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      i += n;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
    i++;
  }
  return out + '"';
}

std::string FormatMap(std::vector<std::pair<std::string, std::string>> items) {
  // A stable sort keeps pairs with equal keys in their given order.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "map[";
  for (size_t i = 0; i < items.size(); i++) {
    if (i) out += ' ';
    out += items[i].first + ":" + items[i].second;
  }
  return out + "]";
}

std::string PadRight(std::string_view s, size_t width) {
  // Width counts runes: "é" padded to 3 gets two blanks, not one.
  size_t n = RuneCount(s);
  std::string out(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string PadLeft(std::string_view s, size_t width) {
  size_t n = RuneCount(s);
  std::string out;
  if (n < width) out.assign(width - n, ' ');
  return out.append(s);
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

}  // namespace base
