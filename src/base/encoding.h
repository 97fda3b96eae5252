// Hexadecimal and Base64 as Go's encoding/hex and encoding/base64 write and
// read them. Bytes travel in std::string. Decoders are strict: the Base64
// readers refuse white space, a wrong or missing padding and stray bits
// after the last whole byte, so one value has exactly one spelling.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Lower-case hex, two digits per byte.
std::string HexEncode(std::string_view bytes);
// Upper- and lower-case digits; errors read "encoding/hex: odd length hex
// string" or "encoding/hex: invalid byte: U+0067 'g'".
Result<std::string> HexDecode(std::string_view text);

// The standard alphabet with "=" padding (Go's base64.StdEncoding).
std::string Base64Encode(std::string_view bytes);
// Errors read "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view text);

// The URL-safe alphabet without padding (Go's base64.RawURLEncoding).
std::string Base64RawURLEncode(std::string_view bytes);
Result<std::string> Base64RawURLDecode(std::string_view text);

}  // namespace base
