// Go's fmt verbs as the system's messages and files use them: %q (Go's
// strconv.Quote) and the %v forms of reals and lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Go's strconv.Quote: double quotes, \" \\ \a \b \f \n \r \t \v, other
// controls and U+007F as \xNN, invalid UTF-8 bytes as \xNN, non-printable
// runes as \uXXXX or \UXXXXXXXX, printable Unicode as is.
std::string Quote(std::string_view s);

// %v of a real: shortest digits that read back exactly, exponent form when
// the decimal exponent is below -4 or at least 6 (1.234567e+06); NaN, +Inf.
std::string FormatReal(double v);

// %v of a list of texts: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

}  // namespace base
