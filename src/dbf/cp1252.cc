/*
 * Decodes Windows-1252 text through the shared page 1252 table.
 */
#include "dbf/cp1252.h"

#include "dbf/codepage.h"

namespace dbf {

std::string DecodeCP1252(std::string_view raw) {
  static const CodePageTable& page = *CodePageTableOf(1252);
  return DecodeWith(page, raw);
}

}  // namespace dbf
