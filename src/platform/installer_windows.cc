#include "platform/installer.h"

#include <cstdlib>
#include <string>

#include "platform/tool_runner.h"

namespace platform {
namespace {

// msiexec's own codes: installed but the restart left undone, and another
// installation under way.
constexpr uint32_t kRestartRequired = 3010;
constexpr uint32_t kInstallInProgress = 1618;

// The Windows Installer of the system folder, never one found on PATH.
std::string msiexec() {
  const char* root = std::getenv("SystemRoot");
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
  ToolCommand cmd{.name = run.tool.empty() ? msiexec() : run.tool,
                  .args = {"/i", run.package, "/qn", "/norestart", "/L*v", run.log}};
  cmd.onStart = run.onStart;
  ToolOutput output;
  base::Outcome st = RunTool(cmd, &output);
  if (st) return 0u;
  // A process exit code is a DWORD: read it back in that width.
  if (const auto* exit = st.error().As<ExitStatus>()) return static_cast<uint32_t>(exit->code);
  return base::Fail(st.error());
}

bool InstallerSucceeded(uint32_t code) { return code == 0 || code == kRestartRequired; }
bool InstallerBusyCode(uint32_t code) { return code == kInstallInProgress; }

}  // namespace platform
