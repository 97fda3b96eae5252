// Windows-1252, the code page estimating systems write their text in.
#pragma once

#include <string>
#include <string_view>

namespace dbf {

// The bytes as UTF-8 text. Bytes below 0x80 stay as they are (pure ASCII is
// copied once, nothing more), 0xA0 to 0xFF become U+00A0 to U+00FF, 0x80 to
// 0x9F follow the code page, and its five undefined positions (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) give U+FFFD. Nothing is trimmed.
std::string DecodeCP1252(std::string_view raw);

}  // namespace dbf
