// One field descriptor of a dBase table.
#pragma once

#include <cstdint>
#include <string>

namespace dbf {

struct Field {
  std::string Name;  // raw bytes up to the first zero byte, trailing blanks removed
  uint8_t Type = 0;  // C text, N and F numbers, D date, L logical, M memo; others read as text
  int Length = 0;    // bytes
  int Decimal = 0;

  // Where the field starts inside a record; the deletion flag is byte 0, so
  // the first field starts at 1.
  int Offset() const { return offset_; }

 private:
  friend class Table;
  int offset_ = 0;
};

}  // namespace dbf
