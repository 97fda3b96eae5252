#include "platform/installer.h"

#include <cstdlib>

#include "base/path.h"
#include "platform/filesystem.h"
#include "platform/tool_runner.h"

namespace platform {
namespace {

constexpr char kPackageTool[] = "/usr/bin/apt-get";

#if defined(__aarch64__)
constexpr std::string_view kPlatform = "linux/arm64";
#else
constexpr std::string_view kPlatform = "linux/amd64";
#endif

}  // namespace

std::string_view ReleasePlatform() { return kPlatform; }
std::string_view InstallerExtension() { return ".deb"; }
std::string_view InstallerName() { return "apt-get"; }

base::Result<uint32_t> RunInstaller(const InstallerRun& run) {
  // The hand-over runs unattended: no question may wait for an answer, and
  // a changed configuration file of ours is kept as the administrator left
  // it. apt-get takes a file only when its name holds a "/".
  ::setenv("DEBIAN_FRONTEND", "noninteractive", 1);
  std::string package = run.package;
  if (package.find('/') == std::string::npos) package = "./" + package;
  ToolCommand cmd{.name = run.tool.empty() ? kPackageTool : run.tool,
                  .args = {"install", "-y", "-q", "--allow-downgrades", "-o", "Dpkg::Options::=--force-confdef", "-o",
                           "Dpkg::Options::=--force-confold", package},
                  .stderr_mode = Stderr::kMerged};
  cmd.onStart = run.onStart;
  ToolOutput output;
  base::Outcome st = RunTool(cmd, &output);
  if (!run.log.empty()) (void)RealFileSystem().ReplaceFile(run.log, output.out, {.mode = 0644});
  if (st) return 0u;
  if (const auto* exit = st.error().As<ExitStatus>(); exit && exit->code >= 0)
    return static_cast<uint32_t>(exit->code);
  return base::Fail(st.error());
}

bool InstallerSucceeded(uint32_t code) { return code == 0; }
bool InstallerBusyCode(uint32_t code) { return false; }

}  // namespace platform
