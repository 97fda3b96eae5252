// Whether another installation is running: on Windows the Windows
// Installer's system-wide mutex "Global\_MSIExecute"; on Linux a lock held
// on the package tool's own front-end lock, kInstallerLockFile. The test
// never takes the lock, so it never holds up that installation.
#pragma once

#include <string>

namespace platform {

inline constexpr const char* kInstallerLockFile = "/var/lib/dpkg/lock-frontend";

bool InstallerBusy();

// The Linux test against a lock file of the caller's choice: true when some
// process (this one included) holds a lock on it. A missing file is free.
bool LockFileHeld(const std::string& path);

}  // namespace platform
