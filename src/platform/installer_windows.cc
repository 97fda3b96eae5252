/*
 * Runs msiexec from the system folder to install a package quietly, without restarting and with a
 * verbose log. Its exit status is returned as a 32-bit code, which InstallerSucceeded and
 * InstallerBusyCode then judge. InstalledVersion asks the service manager for the service's
 * command line, takes the program out of it and reads that file's FileVersion string from its
 * version resource.
 */
#include <windows.h>

#include "platform/installer.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tool_runner.h"
#include "platform/win32_windows.h"

namespace platform {
namespace {

// msiexec's own codes: installed but the restart left undone, and another
// installation under way.
constexpr uint32_t kRestartRequired = 3010;
constexpr uint32_t kInstallInProgress = 1618;

// The Windows Installer of the system folder, never one found on PATH.
std::string msiexec() {
  const char* root = std::getenv("SystemRoot");
  // An unset or empty SystemRoot falls back to C:\Windows, which gives
  // C:\Windows\System32\msiexec.exe.
  return std::string(root && *root ? root : "C:\\Windows") + "\\System32\\msiexec.exe";
}

}  // namespace

std::string_view ReleasePlatform() {
#if defined(_M_ARM64) || defined(__aarch64__)
  return "windows/arm64";
#else
  return "windows/amd64";
#endif
}
std::string_view InstallerExtension() { return ".msi"; }
std::string_view InstallerName() { return "msiexec"; }

base::Result<uint32_t> RunInstaller(const InstallerRun& run) {
  // A tool named by the caller replaces msiexec, but it gets the same arguments.
  ToolCommand cmd{.name = run.tool.empty() ? msiexec() : run.tool,
                  .args = {"/i", run.package, "/qn", "/norestart", "/L*v", run.log}};
  cmd.onStart = run.onStart;
  ToolOutput output;
  base::Outcome st = RunTool(cmd, &output);
  // RunTool's success is read as exit code 0.
  if (st) return 0u;
  // A process exit code is a DWORD: read it back in that width.
  if (const auto* exit = st.error().As<ExitStatus>()) return static_cast<uint32_t>(exit->code);
  // Failures without an exit status, such as a start or wait failure, are passed on as errors.
  return base::Fail(st.error());
}

// For example, 3010 counts as installed, while 1618 does not count as installed and is the code
// InstallerBusyCode reports as busy.
bool InstallerSucceeded(uint32_t code) { return code == 0 || code == kRestartRequired; }
bool InstallerBusyCode(uint32_t code) { return code == kInstallInProgress; }

}  // namespace platform

namespace platform {
namespace {

// The program of a service's command line: quoted, or up to ".exe".
std::wstring programOf(const std::wstring& line) {
  // "C:\Program Files\x.exe" --run gives C:\Program Files\x.exe, the text between the quotes;
  // without a closing quote it gives everything after the opening one.
  if (line.starts_with(L"\"")) return line.substr(1, line.find(L'"', 1) - 1);
  size_t exe = line.find(L".exe");
  // Unquoted, C:\x.exe -run is cut just after ".exe" to give C:\x.exe; a line without ".exe" is
  // used whole.
  return exe == std::wstring::npos ? line : line.substr(0, exe + 4);
}

}  // namespace

base::Result<std::string> InstalledVersion() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return base::Fail(Win32Fail("OpenSCManager", "", GetLastError()));
  SC_HANDLE service = OpenServiceW(manager, L"Ostrel", SERVICE_QUERY_CONFIG);
  if (!service) {
    // The error code is read before CloseServiceHandle can overwrite it.
    DWORD code = GetLastError();
    CloseServiceHandle(manager);
    return base::Fail(Win32Fail("OpenService", "Ostrel", code));
  }
  DWORD need = 0;
  // This first call passes no buffer and only learns the size needed, so its failure is ignored.
  QueryServiceConfigW(service, nullptr, 0, &need);
  // At least one byte, so the buffer has storage even when no size came back.
  std::vector<char> buf(need > 0 ? need : 1);
  BOOL ok = QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()), need, &need);
  // Read at once, before closing the handles can change it.
  DWORD code = GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (!ok) return base::Fail(Win32Fail("QueryServiceConfig", "Ostrel", code));
  auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  std::wstring program = programOf(cfg->lpBinaryPathName ? cfg->lpBinaryPathName : L"");
  // A size of 0 means no version information could be read from the program.
  DWORD size = GetFileVersionInfoSizeW(program.c_str(), nullptr);
  if (size == 0) return base::Fail(Win32Fail("GetFileVersionInfoSize", Narrow(program), GetLastError()));
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(program.c_str(), 0, size, block.data()))
    return base::Fail(Win32Fail("GetFileVersionInfo", Narrow(program), GetLastError()));
  wchar_t* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\FileVersion", reinterpret_cast<void**>(&value),
                      &len) ||
      !value || len == 0)
    return base::Fail(Narrow(program) + " carries no FileVersion");
  // value points into block, so it is converted before block is freed.
  return Narrow(value);
}

}  // namespace platform
