// Go's fmt verbs as the system's messages and files use them: %q (Go's
// strconv.Quote), %v of values, reals, lists and maps, %.Nf and rune-counted
// width padding. Compose them with fmt::format for everything else:
//   fmt::format("read {}: {}", Quote(name), FormatValue(err))
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace base {

// Go's strconv.Quote: double quotes, \" \\ \a \b \f \n \r \t \v, other
// controls and U+007F as \xNN, invalid UTF-8 bytes as \xNN, non-printable
// runes as \uXXXX or \UXXXXXXXX (U+00A0 is \u00a0), printable Unicode as is.
std::string Quote(std::string_view s);

// A text that Quote wrote, found inside a message: its place (the opening
// and closing quote) and the text it stands for, escapes undone.
struct QuotedText {
  size_t open = 0, close = 0;
  std::string text;
};
// msg with every quoted text handed to replace: what replace gives takes
// the place of the quotes and all between them, and none keeps them. A
// quote that is never closed ends the search.
std::string ReplaceQuoted(std::string_view msg,
                          const std::function<std::optional<std::string>(const QuotedText&)>& replace);

// The quoting of Go's time package in its error messages: quote and backslash
// escaped, every byte of a control or non-ASCII rune as \xNN.
std::string QuoteASCII(std::string_view s);

// %v of a real: shortest digits that read back exactly, exponent form when
// the decimal exponent is below -4 or at least 6 (1.234567e+06, 1e-05,
// 100000); NaN, +Inf, -Inf.
std::string FormatReal(double v);
// The same form appended to out, for listings that build large texts.
void AppendReal(std::string& out, double v);

// %.Nf: v rounded correctly to `prec` decimals ("%.2f" of 2.675 is "2.67",
// the nearest double being below the half); NaN, +Inf, -Inf as for %v.
// REQUIRES: 0 <= prec <= 100.
std::string FormatFixed(double v, int prec);

// %v of a list of texts: "[a b c]"; an empty list is "[]".
std::string FormatList(const std::vector<std::string>& items);

// %v of a map of texts: "map[k1:v1 k2:v2]" with the keys in byte order,
// whatever order the pairs come in.
std::string FormatMap(std::vector<std::pair<std::string, std::string>> items);

// %-Ns and %Ns: s padded with blanks to `width` runes (invalid bytes count
// one each); a longer text is returned whole.
std::string PadRight(std::string_view s, size_t width);
std::string PadLeft(std::string_view s, size_t width);

// The text Go's %v prints for a value. Lists, maps and optionals nest; a
// Time prints as Time::String (its overload is in gotime.h).
inline constexpr std::string_view kNilText = "<nil>";
inline std::string FormatValue(std::string_view s) { return std::string(s); }
inline std::string FormatValue(const char* s) { return s ? std::string(s) : std::string(kNilText); }
inline std::string FormatValue(const std::string& s) { return s; }
inline std::string FormatValue(bool b) { return b ? "true" : "false"; }
inline std::string FormatValue(double v) { return FormatReal(v); }
inline std::string FormatValue(const Error& e) { return e.Message(); }
inline std::string FormatValue(Duration d) { return FormatDuration(d); }
inline std::string FormatValue(std::nullopt_t) { return std::string(kNilText); }
inline std::string FormatValue(std::nullptr_t) { return std::string(kNilText); }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string FormatValue(T v) {
  return std::to_string(v);
}
template <class T>
std::string FormatValue(const std::optional<T>& v);
template <class T>
std::string FormatValue(const std::vector<T>& v);
template <class K, class V>
std::string FormatValue(const std::map<K, V>& m);

template <class T>
std::string FormatValue(const std::optional<T>& v) {
  return v ? FormatValue(*v) : std::string(kNilText);
}

template <class T>
std::string FormatValue(const std::vector<T>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) out += ' ';
    out += FormatValue(v[i]);
  }
  return out + "]";
}

// std::map already holds its keys in order; for text keys that is Go's
// byte order.
template <class K, class V>
std::string FormatValue(const std::map<K, V>& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    first = false;
    out += FormatValue(k) + ":" + FormatValue(v);
  }
  return out + "]";
}

}  // namespace base
