// A BMS document as an estimating system may write it in each encoding the
// agent reads: its UTF-8 text re-encoded, with the declaration naming the
// encoding (UTF-16 also with its byte order mark), and every character the
// encoding lacks written as a character reference, as XML writers do.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/utf8.h"
#include "dbf/cp1252.h"

namespace convtest {

// The encodings of the native forms; "UTF-16LE" and "UTF-16BE" declare
// "UTF-16" and start with the byte order mark of their order.
inline constexpr const char* kNativeEncodings[] = {"UTF-8",      "UTF-16LE",     "UTF-16BE",
                                                   "ISO-8859-1", "windows-1252", "US-ASCII"};

// The byte of Windows-1252 for each character of its 0x80 to 0x9F row.
inline const std::map<char32_t, char>& cp1252Row() {
  static const std::map<char32_t, char> row = [] {
    std::map<char32_t, char> m;
    for (int b = 0x80; b < 0xA0; b++) {
      std::string one(1, char(b));
      auto [r, width] = base::DecodeRune(dbf::DecodeCP1252(one));
      if (r != base::kRuneError) m[r] = char(b);
    }
    return m;
  }();
  return row;
}

inline std::string encodeAs(std::string_view utf8, std::string_view encoding) {
  std::string text(utf8);
  const std::string declared = "encoding=\"UTF-8\"";
  if (size_t at = text.find(declared); at != std::string::npos)
    text.replace(at, declared.size(),
                 "encoding=\"" + std::string(encoding.starts_with("UTF-16") ? "UTF-16" : encoding) + "\"");
  if (encoding == "UTF-8") return text;
  std::string out;
  bool le = encoding == "UTF-16LE", be = encoding == "UTF-16BE";
  auto unit = [&](char16_t u) {
    char lo = char(u & 0xFF), hi = char(u >> 8);
    out += le ? std::string{lo, hi} : std::string{hi, lo};
  };
  if (le || be) unit(0xFEFF);
  for (size_t i = 0; i < text.size();) {
    auto [r, width] = base::DecodeRune(std::string_view(text).substr(i));
    i += width;
    if (le || be) {
      if (r < 0x10000) {
        unit(char16_t(r));
      } else {
        unit(char16_t(0xD800 + ((r - 0x10000) >> 10)));
        unit(char16_t(0xDC00 + ((r - 0x10000) & 0x3FF)));
      }
      continue;
    }
    if (r < 0x80 || (r >= 0xA0 && r <= 0xFF && encoding != "US-ASCII")) {
      out += char(r);
    } else if (auto b = cp1252Row().find(r); encoding == "windows-1252" && b != cp1252Row().end()) {
      out += b->second;
    } else {
      out += fmt::format("&#{};", uint32_t(r));
    }
  }
  return out;
}

}  // namespace convtest
