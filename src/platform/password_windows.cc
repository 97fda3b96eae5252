// Reading a password from the Windows console with echo off. The console's
// wide-character read keeps non-ASCII characters whatever the code page.
#include <windows.h>

#include <cerrno>

#include "platform/password.h"
#include "platform/win32_windows.h"

namespace platform {

base::Result<std::string> ReadPasswordNoEcho() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &mode))
    return base::Fail(base::SysFail("read", "CONIN$", ENOTTY));
  DWORD quiet = (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  if (!SetConsoleMode(in, quiet)) return base::Fail(Win32Fail("read", "CONIN$", GetLastError()));
  std::wstring line;
  DWORD err = 0;
  for (;;) {
    wchar_t c = 0;
    DWORD n = 0;
    if (!ReadConsoleW(in, &c, 1, &n, nullptr)) {
      err = GetLastError();
      break;
    }
    if (n == 0 || c == L'\n') break;
    line += c;
  }
  SetConsoleMode(in, mode);
  if (err != 0 && line.empty()) return base::Fail(Win32Fail("read", "CONIN$", err));
  while (!line.empty() && line.back() == L'\r') line.pop_back();
  return Narrow(line);
}

}  // namespace platform
