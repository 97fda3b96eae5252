/*
 * Covers both sides of an update: the service hands the work to a detached copy of this program,
 * and that copy runs the installer and records the outcome. handoverFrom removes old updater
 * copies, copies the program with copyFile, starts the copy detached and returns a context that
 * ends when the copy exits. installUpdate loads or resets the update record, runs the installer
 * through the seams in installSteps and keeps any confirmation the restarted service saved
 * meanwhile. It then judges the result, saves the record and makes sure the service runs again.
 */
#include "agent/install_update.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/build_info.h"
#include "base/path.h"
#include "platform/filesystem.h"
#include "platform/host.h"
#include "platform/installer.h"
#include "platform/installer_lock.h"
#include "platform/process.h"
#include "platform/target.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// With two-second pauses, thirty queries span at most 29 pauses, 58 seconds in all.
constexpr int kServiceQueries = 30;
constexpr int kStartFromQuery = 6;  // ten seconds or more after the first
constexpr base::Duration kQueryPause = 2s;

// Every file in dir named like a handover copy is removed, whatever its timestamp; a failed
// listing or removal is ignored.
void removeOldCopies(const std::string& dir) {
  auto entries = platform::RealFileSystem().ListDir(dir);
  if (!entries) return;
  for (const auto& e : *entries)
    if (e.name.starts_with("updater-") && e.name.ends_with(platform::ExecutableSuffix()))
      (void)platform::RealFileSystem().Remove(base::filepath::Join(dir, e.name));  // a copy that still runs stays
}

}  // namespace

base::Outcome copyFile(const std::string& from, const std::string& to) {
  auto in = platform::RealFileSystem().OpenRead(from);
  if (!in) return base::Fail(in.error());
  std::string tmp = platform::TemporaryPath(to);
  // The exclusive open makes the copy fail if a file already sits at the temporary path, rather
  // than writing over it.
  auto out = platform::RealFileSystem().OpenWrite(tmp, 0755, platform::WriteMode::kExclusive);
  if (!out) return base::Fail(out.error());
  auto abandon = [&](const base::Error& e) {
    (void)(*out)->Close();
    (void)platform::RealFileSystem().Remove(tmp);
    return base::Fail(e);
  };
  // Copies in 1 MiB chunks; each read starts at the running offset, and a read of zero bytes ends
  // the copy.
  std::string buf(1 << 20, '\0');
  for (uint64_t at = 0;;) {
    auto n = (*in)->ReadAt(buf.data(), buf.size(), at);
    if (!n) return abandon(n.error());
    if (*n == 0) break;
    if (auto st = (*out)->Write(std::string_view(buf.data(), *n)); !st) return abandon(st.error());
    at += *n;
  }
  (void)(*in)->Close();
  // The written file's close result counts, because a write can fail only when it is closed; the
  // input's close result is ignored.
  if (auto st = (*out)->Close(); !st) {
    (void)platform::RealFileSystem().Remove(tmp);
    return st;
  }
  // The rename comes only after a clean close, so to never holds a partial copy.
  if (auto st = platform::RealFileSystem().Rename(tmp, to); !st) {
    (void)platform::RealFileSystem().Remove(tmp);
    return st;
  }
  return {};
}

base::Result<base::Context> handoverFrom(const std::string& program, const std::string& installerPath,
                                         const std::string& version, const std::string& dirPath, base::Clock& clock) {
  // The copy starts in the updates folder: a relative path (a relative
  // "-config-dir") would name nothing from there.
  auto absDir = base::filepath::Abs(dirPath);
  if (!absDir) return base::Fail(absDir.error());
  auto absInstaller = base::filepath::Abs(installerPath);
  if (!absInstaller) return base::Fail(absInstaller.error());
  const std::string &dir = *absDir, &installer = *absInstaller;
  removeOldCopies(dir);
  // Nanoseconds from the clock give each handover its own name, e.g. "updater-<nanos>" plus ".exe"
  // on Windows.
  std::string copy = base::filepath::Join(dir, "updater-" + std::to_string(clock.NowUnixNanos()) + std::string(platform::ExecutableSuffix()));
  if (auto st = copyFile(program, copy); !st) return base::Fail(base::Wrap(st.error(), "copying the updater"));
  platform::DetachedStart how{.path = copy,
                              .args = {"install-update", "-msi", installer, "-version", version, "-dir", dir},
                              .dir = dir,
                              .breakAway = true};
  auto proc = platform::StartDetached(how);
  // A start with breakAway that fails is tried once more without it; only a second failure is
  // returned.
  if (!proc) {
    how.breakAway = false;
    proc = platform::StartDetached(how);
    if (!proc) return base::Fail(proc.error());
  }
  auto [ended, fire] = base::WithCancel(base::Context::Background());
  // The shared_ptr keeps the process object alive inside the detached thread. Wait's result is
  // ignored, so the context ends whether the wait succeeds or fails.
  std::thread([p = std::shared_ptr<platform::Process>(std::move(*proc)), fire = fire] {
    (void)p->Wait();
    fire();
  }).detach();
  return ended;
}

base::Result<base::Context> handover(const std::string& installer, const std::string& version,
                                     const std::string& dir) {
  auto self = platform::ExecutablePath();
  if (!self) return base::Fail(self.error());
  return handoverFrom(*self, installer, version, dir, base::RealClock());
}

bool processAlive(int64_t pid) { return platform::ProcessAlive(pid); }

bool installerBusy() { return platform::InstallerBusy(); }

base::Result<uint32_t> runMSI(const std::string& installer, const std::string& log, const std::string& dir,
                              update::State& record) {
  // An empty tool means the platform's own installer.
  return runMSIWith("", installer, log, dir, record);
}

base::Result<uint32_t> runMSIWith(const std::string& tool, const std::string& installer, const std::string& log,
                                  const std::string& dir, update::State& record) {
  platform::InstallerRun run{.package = installer, .log = log, .tool = tool};
  // The record still says "installing"; with the installer's id in it the
  // waiting service can tell whether the installer still runs.
  run.onStart = [&](int pid) {
    record.InstallerPid = pid;
    (void)record.Save(dir);
  };
  return platform::RunInstaller(run);
}

void ensureServiceRunning(platform::ServiceControl* service, const std::function<void(base::Duration)>& pause) {
  if (!service) return;
  // Running or start pending ends the loop; stopped before query 6 is only waited on. Any other
  // state keeps polling. For example, if the service stays stopped, queries 1–5 each pause two
  // seconds and query 6 starts it.
  for (int query = 1; query <= kServiceQueries; query++) {
    auto state = service->Query();
    // A failed query ends the check quietly.
    if (!state) return;
    if (*state == platform::ServiceState::kRunning || *state == platform::ServiceState::kStartPending) return;
    if (*state == platform::ServiceState::kStopped && query >= kStartFromQuery) {
      (void)service->Start();
      return;
    }
    // No pause follows the last query.
    if (query < kServiceQueries) pause(kQueryPause);
  }
}

void ensureServiceRunning() {
  auto service = platform::OpenService("Ostrel");
  // A service that cannot be opened skips the check.
  if (!service) return;
  ensureServiceRunning(service->get(), [](base::Duration d) { std::this_thread::sleep_for(d); });
}

namespace {

// The running version when the system still has it installed in place of
// version; empty when the installed version is another or cannot be told.
std::string unchanged(const installSteps& steps, const std::string& version) {
  // For example, running 1.4, installed 1.4 and target 1.5 give "1.4", which marks the run as a
  // failure. A reinstall where running equals the target gives "".
  if (!steps.installedVersion) return "";
  auto installed = steps.installedVersion();
  const std::string running = steps.runningVersion.empty() ? std::string(base::BuildVersion()) : steps.runningVersion;
  if (!installed || *installed != running || running == version) return "";
  return running;
}

}  // namespace

base::Outcome installUpdate(const std::string& installer, const std::string& version, const std::string& dir,
                           const installSteps& steps, std::ostream& err) {
  update::State record = update::LoadState(dir);
  // Only a record for another version is replaced. One for the same version keeps its earlier
  // fields, Attempts and Started among them.
  if (record.Version != version)
    record = update::State{.Version = version, .Attempts = 1, .Started = base::Now(*steps.clock)};
  record.Log = base::filepath::Join(dir, "install-" + version + ".log");
  steps.pause(3s);
  auto ran = steps.runMSI(installer, record.Log, dir, record);
  // There is one retry after a busy code; the second run's result is judged below, whatever it is.
  if (ran && platform::InstallerBusyCode(*ran)) {
    steps.pause(120s);
    ran = steps.runMSI(installer, record.Log, dir, record);
  }
  // The restarted service may have confirmed the update meanwhile.
  if (update::State latest = update::LoadState(dir); latest.Version == record.Version)
    record.Confirmed = latest.Confirmed;
  // -1 stands only for an installer that never ran to an exit code: every
  // real code is the platform's own, unsigned.
  record.ExitCode = ran ? static_cast<int64_t>(*ran) : -1;
  record.Finished = base::Now(*steps.clock);
  // The cases are checked in this order: the installer never ran, it gave a failing exit code, or
  // it succeeded but left the running version installed; only then is the result "installed".
  if (!ran) {
    record.Result = "failed";
    record.Detail = ran.error().Message();
  } else if (!platform::InstallerSucceeded(*ran)) {
    record.Result = "failed";
    record.Detail = fmt::format("{} exited {}", platform::InstallerName(), *ran);
  } else if (std::string still = unchanged(steps, version); !still.empty()) {
    record.Result = "failed";
    record.Detail = fmt::format("{} ended well but changed nothing: version {} is still installed",
                                platform::InstallerName(), still);
  } else {
    record.Result = "installed";
  }
  // A failed save is only reported on err; the service check and the returned result still follow.
  if (auto st = record.Save(dir); !st) err << "could not record the result: " << st.error().Message() << "\n";
  // Runs after every outcome, failures included, before any error is returned.
  steps.ensureServiceRunning();
  if (record.Result == "failed")
    return base::Fail(fmt::format("installing {} failed: {}; log {}", version, record.Detail, record.Log));
  return {};
}

}  // namespace agent
