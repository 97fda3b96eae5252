// Handing an update's package to the platform's own installer: on Windows
// the Windows Installer with a Windows Installer package (msiexec /i PKG /qn
// /norestart /L*v LOG), on Linux the system's package tool with a Debian
// package (apt-get installs the file, its output goes into LOG). The tool is
// taken from its fixed place in the system, never looked up on PATH. Exit
// codes keep the platform's own width: a 32-bit unsigned code on Windows, 0
// to 255 on Linux, so no code is ever mistaken for another.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// The platform a release notice must name for this build, such as
// "windows/amd64" or "linux/amd64".
std::string_view ReleasePlatform();
// The installer package's file name extension: ".msi" or ".deb".
std::string_view InstallerExtension();
// The installer as messages name it: "msiexec" or "apt-get".
std::string_view InstallerName();

struct InstallerRun {
  std::string package;                    // the package file
  std::string log;                        // where the installer's log goes
  std::function<void(int pid)> onStart;   // once the installer runs
  std::string tool;                       // empty: the platform's own; tests name a stand-in
  // Linux: what starts the package tool in a unit of its own, outside the
  // service's confinement (which keeps the system read-only to the service
  // and to the hand-over copy it starts). Empty: systemd-run where systemd
  // runs this process, else none; tests name a stand-in.
  std::string launcher;
};

// Runs the installer to its end and gives its exit code. Fails when it
// could not be started or waited for, or a signal ended it.
base::Result<uint32_t> RunInstaller(const InstallerRun& run);

// The codes that mean installed (Windows: 0, and 3010 with the restart
// left undone; Linux: 0), and the one that means another installation
// holds the installer (Windows: 1618; Linux has none: the package tool
// waits for its own lock).
bool InstallerSucceeded(uint32_t code);
bool InstallerBusyCode(uint32_t code);

// The version of the agent the system has installed now: on Windows the
// FileVersion of the program the service "Ostrel" runs (QueryServiceConfigW,
// GetFileVersionInfoW); on Linux the installed version of the package
// "ostrel" (dpkg-query). Fails when the system cannot tell.
base::Result<std::string> InstalledVersion();

}  // namespace platform
