// Facts about this machine and process on Windows: the machine's DNS host
// name (what gethostname gives on Linux), the program's own path from the
// loader, and the process id.
#include <windows.h>

#include "platform/host.h"
#include "platform/win32_windows.h"

namespace platform {

base::Result<std::string> HostName() {
  DWORD n = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &n);
  std::wstring name(n, L'\0');
  if (n == 0 || !GetComputerNameExW(ComputerNameDnsHostname, name.data(), &n)) {
    return base::Fail(Win32Fail("gethostname", "", GetLastError()));
  }
  name.resize(n);
  return Narrow(name);
}

base::Result<std::string> ExecutablePath() {
  // The loader truncates silently when the buffer is short: grow until the
  // whole path fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Fail(Win32Fail("GetModuleFileName", "", GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace platform
