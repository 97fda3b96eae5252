// What the Windows files of the platform layer share: UTF-8 <-> UTF-16 (our
// strings are UTF-8 everywhere, the system's wide-character API takes
// UTF-16) and Win32 error codes as our errors. Windows only.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// Invalid UTF-8 becomes U+FFFD, unpaired surrogates likewise.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for a Win32 error code, without the trailing newline;
// "error N" when the system has none.
std::string Win32ErrorText(unsigned long code);
// A COM result as Windows prints it: "0x80070002".
std::string HresultText(long hr);

// The errno value nearest to a Win32 error code (ENOENT for a missing file
// or folder, EEXIST, EACCES, EBUSY for a sharing violation, ...), or 0 when
// none is near.
int ErrnoFromWin32(unsigned long code);

// "OP PATH: CAUSE" as on Linux: the errno text when the code maps to one,
// else the system's own text; carries a base::SysError (EIO when unmapped).
base::Error Win32Fail(std::string_view op, std::string_view path, unsigned long code);

}  // namespace platform
