/*
 * Go-style text functions over UTF-8. Each one walks the text rune by rune with DecodeRune, which
 * reads an invalid byte as U+FFFD of width 1. mapRunes drives both case mappings, decodeLastRune
 * lets TrimSpace work from the end, and controlAt picks the bytes that AppendShowingControls
 * escapes.
 */
#include "base/text.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace base {
namespace {

// Width of the rune that ends at `end` in s (Go's utf8.DecodeLastRune).
std::pair<char32_t, size_t> decodeLastRune(std::string_view s) {
  // REQUIRES: s is not empty. If the rune decoded from the earliest lead candidate does not end
  // exactly at the end of s, the last byte is taken alone as an error of width 1, so a truncated
  // sequence is trimmed one byte at a time.
  size_t start = s.size() - 1;
  // A rune is at most four bytes: look back over continuation bytes only.
  size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
  auto [r, n] = DecodeRune(s.substr(start));
  if (start + n != s.size()) return {kRuneError, 1};
  return {r, n};
}

template <typename Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s.substr(i));
    AppendRune(out, map(r));
    i += n;
  }
  return out;
}

// With sr < tr, only an upper-case letter and its lower-case partner match, because 'A' to 'Z' lie
// below 'a' to 'z'.
bool asciiFoldEqual(char32_t sr, char32_t tr) {
  // REQUIRES: sr < tr.
  return sr >= 'A' && sr <= 'Z' && tr == sr + 'a' - 'A';
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, n] = DecodeRune(s);
    if (!IsSpace(r)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    auto [r, n] = decodeLastRune(s);
    if (!IsSpace(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string ToUpper(std::string_view s) { return mapRunes(s, ToUpperRune); }
std::string ToLower(std::string_view s) { return mapRunes(s, ToLowerRune); }

bool EqualFold(std::string_view s, std::string_view t) {
  while (!s.empty()) {
    if (t.empty()) return false;
    auto [sr, sn] = DecodeRune(s);
    auto [tr, tn] = DecodeRune(t);
    s.remove_prefix(sn);
    t.remove_prefix(tn);
    if (sr == tr) continue;
    // Ordering the pair lets both checks below look upward from the smaller rune. Runes are
    // compared, not bytes, so folds of different byte widths still match.
    if (tr < sr) std::swap(sr, tr);
    if (tr < 0x80) {
      if (asciiFoldEqual(sr, tr)) continue;
      return false;
    }
    // Walk sr's fold orbit upwards until it reaches or passes tr.
    char32_t r = SimpleFold(sr);
    while (r != sr && r < tr) r = SimpleFold(r);
    if (r != tr) return false;
  }
  // s ran out first; any rune left in t means the texts differ.
  return t.empty();
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s.substr(i));
    if (IsSpace(r)) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

std::string_view TruncateRunes(std::string_view s, size_t n) {
  size_t i = 0;
  // Each invalid byte counts as one rune of one byte.
  for (size_t count = 0; i < s.size() && count < n; count++) i += DecodeRune(s.substr(i)).second;
  return s.substr(0, i);
}

std::vector<std::string> SplitTrimmed(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // Using <= lets the part after a trailing separator be visited; start only passes the size after
  // the last part.
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    std::string part(TrimSpace(s.substr(start, end - start)));
    if (!part.empty()) out.push_back(std::move(part));
    start = end + 1;
  }
  return out;
}

namespace {

// C0 controls other than line feed and tab, and DEL, are single bytes. C1 controls are recognised
// by their two-byte UTF-8 form: lead 0xC2 followed by 0x80 to 0x9F.
bool controlAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x20) return c != '\n' && c != '\t';
  if (c == 0x7F) return true;
  return c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

}  // namespace

void AppendShowingControls(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!controlAt(s, i)) continue;
    // The text since the last control is copied in one piece.
    out.append(s.substr(from, i - from));
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == 0xC2) {
      unsigned char d = static_cast<unsigned char>(s[++i]);
      out += "\\u00";
      out += kHex[d >> 4];
      out += kHex[d & 15];
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    from = i + 1;
  }
  out.append(s.substr(from));
}

std::string ShowingControls(std::string_view s) {
  std::string out;
  AppendShowingControls(out, s);
  return out;
}

}  // namespace base
