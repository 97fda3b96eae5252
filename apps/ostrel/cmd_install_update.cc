// install-update: run by the hand-over copy that the updater starts; runs
// the Windows Installer and records its outcome for the service.
#include <chrono>
#include <thread>

#include "agent/install_update.h"
#include "base/flag.h"
#include "commands.h"
#include "platform/installer.h"
#include "update/version.h"

namespace ostrel {

base::Outcome cmdInstallUpdate(const std::vector<std::string>& args, Env& env) {
  base::FlagSet fs("install-update");
  std::string msi, version, dir;
  fs.String("msi", &msi, "", "installer to run");
  fs.String("version", &version, "", "version it installs");
  fs.String("dir", &dir, "", "updates directory, for the state and the log");
  if (auto st = fs.Parse(args, env.err); !st) return st;
  if (msi.empty() || version.empty() || dir.empty()) return base::Fail("need -msi, -version and -dir");
  // The version names the installer's log file.
  if (auto st = update::CheckVersion(version); !st) return base::Fail(base::Wrap(st.error(), "-version"));
  agent::installSteps steps;
  steps.pause = [](base::Duration d) { std::this_thread::sleep_for(d); };
  steps.runMSI = agent::runMSI;
  steps.ensureServiceRunning = [] { agent::ensureServiceRunning(); };
  steps.installedVersion = [] { return platform::InstalledVersion(); };
  return agent::installUpdate(msi, version, dir, steps, env.err);
}

}  // namespace ostrel
