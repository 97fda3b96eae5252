// The code page a table names in its language driver byte (header byte 29)
// and the decoding of its text. Estimating systems mostly leave the byte 0
// or name Windows-1252; older DOS-born writers name an OEM page such as 850.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbf {

struct CodePageTable;

// What a language driver byte names.
struct Driver {
  int CodePage = 0;                      // 0: the byte names none (0x00) or none this program knows
  const CodePageTable* Table = nullptr;  // null when the page cannot be decoded here (or is 1252)
  bool Known = false;                    // the byte is one of the dBase language drivers
};

Driver DriverOf(uint8_t languageDriver);

// The table of code page number (437, 1252 ...), or null.
const CodePageTable* CodePageTableOf(int number);

// The bytes as UTF-8 text through page: bytes below 0x80 stay as they are.
// Nothing is trimmed.
std::string DecodeWith(const CodePageTable& page, std::string_view raw);

}  // namespace dbf
