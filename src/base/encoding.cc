/*
 * Hex and Base64 encoders and decoders. The Base64 entry points share one encode and one decode
 * routine, parameterised by alphabet and by whether "=" padding is written and required. decode
 * builds its reverse lookup table from the alphabet on each call. Decoding errors carry the byte
 * offset of the first offending input.
 */
#include "base/encoding.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    // Each three bytes form 24 bits, read as four 6-bit alphabet indexes.
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 0) return out;
  uint32_t v = b(i) << 16;
  if (rest == 2) v |= b(i + 1) << 8;
  out += alphabet[v >> 18];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  // A tail of one byte needs two characters and two pads; a tail of two bytes needs three
  // characters and one pad. So "M" encodes as "TQ==", or as "TQ" without padding.
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

Error illegal(size_t at) { return Error(fmt::format("illegal base64 data at input byte {}", at)); }

Result<std::string> decode(std::string_view in, const char* alphabet, bool pad) {
  int8_t value[256];
  std::fill(std::begin(value), std::end(value), int8_t(-1));
  // Every byte outside the alphabet keeps -1, which marks it illegal below.
  for (int k = 0; k < 64; k++) value[static_cast<unsigned char>(alphabet[k])] = static_cast<int8_t>(k);

  size_t body = in.size();
  if (pad) {
    if (in.size() % 4 != 0) {
      // Report the first byte that cannot belong to a valid text.
      for (size_t k = 0; k < in.size(); k++)
        if (in[k] != '=' && value[static_cast<unsigned char>(in[k])] < 0) return Fail(illegal(k));
      return Fail(illegal(in.size() / 4 * 4));
    }
    if (body > 0 && in[body - 1] == '=') body--;
    // A second "=" is stripped only when three characters of its group remain, so "ab==" loses
    // both pads but "abc=" loses one.
    if (body > 0 && in[body - 1] == '=' && body % 4 == 3) body--;
  } else if (in.size() % 4 == 1) {
    return Fail(illegal(in.size() - 1));
  }
  std::string out;
  out.reserve(body / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t k = 0; k < body; k++) {
    int8_t v = value[static_cast<unsigned char>(in[k])];
    if (v < 0) return Fail(illegal(k));
    // Only the low 13 bits of acc matter, since at most 7 unused bits remain before the next
    // character; higher bits shift out harmlessly.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A final group of 2 or 3 characters carries 4 or 2 spare bits that must be
  // zero; a group of one character cannot hold a byte.
  if (body % 4 == 1) return Fail(illegal(body - 1));
  // Example: "TR==" would also yield "M", but "R" leaves the bits 0001 after that byte, so it is
  // refused and only "TQ==" spells "M".
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Fail(illegal(body - 1));
  return out;
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    // When both digits are bad, the high digit is the one reported.
    unsigned char bad = hi < 0 ? text[i] : text[i + 1];
    if (hi < 0 || lo < 0) {
      // Printable ASCII is shown after its code point; any other byte is shown by its code alone.
      std::string shown = bad >= 0x20 && bad < 0x7F ? fmt::format(" '{}'", static_cast<char>(bad)) : "";
      return Fail(fmt::format("encoding/hex: invalid byte: U+{:04X}{}", bad, shown));
    }
    out += static_cast<char>((hi << 4) | lo);
  }
  if (i < text.size()) {
    // Go reports a bad digit before the odd length.
    unsigned char c = text[i];
    if (hexValue(c) < 0) {
      std::string shown = c >= 0x20 && c < 0x7F ? fmt::format(" '{}'", static_cast<char>(c)) : "";
      return Fail(fmt::format("encoding/hex: invalid byte: U+{:04X}{}", c, shown));
    }
    return Fail("encoding/hex: odd length hex string");
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) { return encode(bytes, kStd, true); }
Result<std::string> Base64Decode(std::string_view text) { return decode(text, kStd, true); }
std::string Base64RawURLEncode(std::string_view bytes) { return encode(bytes, kURL, false); }
Result<std::string> Base64RawURLDecode(std::string_view text) { return decode(text, kURL, false); }

}  // namespace base
