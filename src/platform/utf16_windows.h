// UTF-8 <-> UTF-16 for the Windows files of the platform layer: our strings
// are UTF-8 everywhere, the system's wide-character API takes UTF-16.
// Windows only.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Invalid UTF-8 becomes U+FFFD, unpaired surrogates likewise.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for a Win32 error code, without the trailing newline;
// "error N" when the system has none.
std::string Win32ErrorText(unsigned long code);

}  // namespace platform
