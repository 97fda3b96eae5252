/*
 * Decodes and encodes UTF-8. DecodeRune is the one decoder that ValidUTF8, RuneCount and
 * ToValidUTF8 step through, each advancing by the width it returns. On non-empty input that width
 * is at least 1, so each loop always makes progress.
 */
#include "base/utf8.h"

namespace base {

std::pair<char32_t, size_t> DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Leads 0xC0 and 0xC1 are excluded because they could only encode runes below 0x80 in two bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return {kRuneError, 1};
    return {static_cast<char32_t>(((c & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return {kRuneError, 1};
    // After 0xE0 a second byte below 0xA0 would encode a rune below U+0800 in three bytes.
    if (c == 0xE0 && b(1) < 0xA0) return {kRuneError, 1};
    if (c == 0xED && b(1) > 0x9F) return {kRuneError, 1};  // surrogates
    return {static_cast<char32_t>(((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {kRuneError, 1};
    // After 0xF0 a second byte below 0x90 would encode a rune below U+10000, and 0xF4 above 0x8F
    // would pass U+10FFFF.
    if (c == 0xF0 && b(1) < 0x90) return {kRuneError, 1};
    if (c == 0xF4 && b(1) > 0x8F) return {kRuneError, 1};
    // F0 9F 98 80 gives 0x1F << 12 | 0x18 << 6 = U+1F600.
    return {static_cast<char32_t>(((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)),
            4};
  }
  return {kRuneError, 1};
}

void AppendRune(std::string& out, char32_t r) {
  // Runes that UTF-8 cannot carry are written as U+FFFD, the three bytes EF BF BD.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s.substr(i));
    // Width 1 separates a decoding error from a real encoded U+FFFD, which has width 3.
    if (r == kRuneError && n == 1) return false;
    i += n;
  }
  return true;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  // Each invalid byte decodes with width 1 and so counts as one rune.
  for (size_t i = 0; i < s.size(); count++) i += DecodeRune(s.substr(i)).second;
  return count;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s.substr(i));
    // Valid sequences are copied as they are, including any U+FFFD already present.
    if (r == kRuneError && n == 1) AppendRune(out, kRuneError);
    else out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace base
