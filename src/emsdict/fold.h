// Name folding for dBase field names, which are plain ASCII in every EMS
// table: blanks trimmed, letters compared and upper-cased in ASCII; other
// bytes are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace emsdict {

std::string trimBlanks(std::string_view s);
std::string upperASCII(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);

}  // namespace emsdict
