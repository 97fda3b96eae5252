#include "dbf/cp1252.h"

#include "base/utf8.h"

namespace dbf {
namespace {

// 0x80 to 0x9F of the published code page.
constexpr char32_t kHigh[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,  //
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

}  // namespace

std::string DecodeCP1252(std::string_view raw) {
  size_t i = 0;
  while (i < raw.size() && static_cast<unsigned char>(raw[i]) < 0x80) ++i;
  if (i == raw.size()) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  out.append(raw.substr(0, i));
  for (; i < raw.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(raw[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b < 0xA0) {
      base::AppendRune(out, kHigh[b - 0x80]);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace dbf
