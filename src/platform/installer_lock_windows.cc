// The Windows Installer holds the system-wide mutex "Global\_MSIExecute"
// while it installs; opening it (never taking it) tells whether it exists.

#include <windows.h>

#include "platform/installer_lock.h"

namespace platform {

bool InstallerBusy() {
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\_MSIExecute");
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

}  // namespace platform
