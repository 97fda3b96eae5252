#include "platform/installer.h"

#include <unistd.h>

#include <cstdlib>

#include "base/path.h"
#include "platform/filesystem.h"
#include "platform/tool_runner.h"

namespace platform {
namespace {

constexpr char kPackageTool[] = "/usr/bin/apt-get";
constexpr char kUnitLauncher[] = "/usr/bin/systemd-run";

// systemd names every service process's run in INVOCATION_ID, and the
// hand-over copy inherits it from the service.
bool startedBySystemd() {
  const char* id = std::getenv("INVOCATION_ID");
  return id != nullptr && id[0] != '\0' && ::access("/run/systemd/system", F_OK) == 0;
}

// The package tool as systemd starts it in a transient unit of its own:
// systemd-run waits for it, passes its output through and ends with its
// exit status. The unit is gone once it ended.
ToolCommand inUnitOfItsOwn(const std::string& launcher, ToolCommand cmd) {
  std::vector<std::string> args = {"--wait", "--pipe", "--collect", "--quiet",
                                   "--description=Ostrel update installation",
                                   "--setenv=DEBIAN_FRONTEND=noninteractive", "--", cmd.name};
  args.insert(args.end(), cmd.args.begin(), cmd.args.end());
  cmd.name = launcher;
  cmd.args = std::move(args);
  return cmd;
}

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
  std::string launcher = !run.launcher.empty() ? run.launcher : startedBySystemd() ? kUnitLauncher : "";
  if (!launcher.empty()) cmd = inUnitOfItsOwn(launcher, std::move(cmd));
  ToolOutput output;
  base::Outcome st = RunTool(cmd, &output);
  if (!run.log.empty()) (void)RealFileSystem().ReplaceFile(run.log, output.out, {.mode = 0644});
  if (st) return 0u;
  if (const auto* exit = st.error().As<ExitStatus>(); exit && exit->code >= 0)
    return static_cast<uint32_t>(exit->code);
  return base::Fail(st.error());
}

base::Result<std::string> InstalledVersion() {
  ToolOutput output;
  ToolCommand cmd{.name = "/usr/bin/dpkg-query", .args = {"-W", "-f", "${Version}", "ostrel"}};
  if (auto st = RunTool(cmd, &output); !st) return base::Fail(st.error());
  if (output.out.empty()) return base::Fail("dpkg-query: no installed version of ostrel");
  return output.out;
}

bool InstallerSucceeded(uint32_t code) { return code == 0; }
bool InstallerBusyCode(uint32_t code) { return false; }

}  // namespace platform
