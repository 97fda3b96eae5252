#include "agent/install_update.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agent/installer_stand_in.h"
#include "testing/fake_clock.h"
#include "apps/ostrel/run_command.h"
#include "base/path.h"
#include "platform/installer.h"
#include "platform/target.h"
#include "storetest/env.h"
#include "storetest/temp_dir.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// Parses an RFC 3339 time and assumes the text is valid, since value() is taken unchecked.
base::Time at(const char* rfc3339) { return base::ParseRFC3339(rfc3339).value(); }

// A stand-in for the platform's installer, and a fake "msiexec" first on
// PATH that must never be the one run: each records its name and arguments
// and exits with the codes listed in the file "codes", one per run.
class InstallUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old PATH is kept so TearDown can put it back.
    const char* old = getenv("PATH");
    savedPath_ = old ? old : "";
#ifdef _WIN32
    // bin_ goes first so its "msiexec" and "installer" are found before any others. Outside
    // Windows the rest of PATH is cut down to the system folders.
    storetest::SetEnv("PATH", bin_.path() + ";" + savedPath_);
#else
    storetest::SetEnv("PATH", bin_.path() + ":/usr/bin:/bin");
#endif
    for (const char* name : {"msiexec", "installer"}) agenttest::writeInstallerStandIn(bin_.path(), name);
    steps_.clock = &clock_;
    // Pauses are recorded, not slept, so retry waits can be checked without time passing.
    steps_.pause = [this](base::Duration d) { pauses_.push_back(d); };
    steps_.runMSI = standIn();
    // Counts calls so each case can require exactly one attempt to get the service running.
    steps_.ensureServiceRunning = [this] { ensured_++; };
  }
  decltype(installSteps::runMSI) standIn(const std::string& tool = "") {
    std::string path = tool.empty() ? bin_ / ("installer" + std::string(platform::ExecutableSuffix())) : tool;
    return [path](const std::string& m, const std::string& l, const std::string& d, update::State& rec) {
      return runMSIWith(path, m, l, d, rec);
    };
  }
  // Restores PATH, so later tests see the environment as it was.
  void TearDown() override { storetest::SetEnv("PATH", savedPath_); }

  void codes(const std::string& lines) { storetest::WriteAll(bin_ / "codes", lines); }
  std::string runs() { return storetest::ReadAll(bin_ / "runs"); }
  // The package name is fixed at 2026.12.10 whatever version is passed, which lets a version
  // mismatch be set up.
  base::Outcome install(const std::string& version = "2026.12.10") {
    return installUpdate(dir_ / "Ostrel-2026.12.10.msi", version, dir_.path(), steps_, err_);
  }
  std::string log() { return dir_ / "install-2026.12.10.log"; }

  storetest::TempDir bin_, dir_;
  // Nothing advances this clock, so Started and Finished both come out equal to it.
  base::FakeClock clock_{at("2026-12-16T03:00:00Z").UnixNano()};
  installSteps steps_;
  std::vector<base::Duration> pauses_;
  int ensured_ = 0;
  std::ostringstream err_;
  std::string savedPath_;
};

// Missing -dir and a version that is not dotted numbers both exit 1 before any run, and no "runs"
// file appears. An unknown flag exits 2.
TEST_F(InstallUpdate, NeedsAllThreeOptionsAndRunsNothingWithout) {
  auto r = clitest::run({"install-update", "-msi", "x.msi", "-version", "2026.12.10"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ostrel install-update: need -msi, -version and -dir\n");
  auto odd = clitest::run({"install-update", "-msi", "x.msi", "-version", "../../x", "-dir", dir_.path()});
  EXPECT_EQ(odd.code, 1);
  EXPECT_EQ(odd.err, "ostrel install-update: -version: \"../../x\" is not a dotted numeric version\n");
  EXPECT_FALSE(storetest::Exists(bin_ / "runs"));
  EXPECT_EQ(clitest::run({"install-update", "-bogus"}).code, 2);
}

#ifndef _WIN32
// On Linux the package is a Debian package for the system's package tool,
// run unattended; whatever "msiexec" PATH offers is never run.
TEST_F(InstallUpdate, HandsTheDebianPackageToThePackageTool) {
  codes("0\n");
  update::State rec{.Version = "2026.12.10", .Result = "installing"};
  const std::string pkg = dir_ / "Ostrel-2026.12.10.deb";
  // runMSIWith is called directly with a .deb package. The recorded arguments show an unattended
  // install that allows downgrades and passes dpkg options on configuration files.
  auto code = runMSIWith(bin_ / "installer", pkg, log(), dir_.path(), rec);
  ASSERT_TRUE(code) << code.error().Message();
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(runs(), "installer:[install][-y][-q][--allow-downgrades][-o][Dpkg::Options::=--force-confdef][-o]"
                    "[Dpkg::Options::=--force-confold][" + pkg + "]\n");
  EXPECT_EQ(storetest::ReadAll(log()), "Setting up the package\n");
  // The installer's id was saved while it ran.
  EXPECT_GT(rec.InstallerPid, 0);
  EXPECT_EQ(update::LoadState(dir_.path()).InstallerPid, rec.InstallerPid);
  EXPECT_EQ(update::LoadState(dir_.path()).Result, "installing");

  codes("3\n");
  // A nonzero exit such as 3 comes back as a value, not an error, and the fake msiexec is never
  // run.
  code = runMSIWith(bin_ / "installer", pkg, log(), dir_.path(), rec);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3u);
  EXPECT_EQ(runs().find("msiexec"), std::string::npos);
}
#endif

// Windows Installer codes run past what a Linux exit status holds, so the
// outcomes are played by a scripted installer run; each platform reads the
// codes of its own installer, in its own width.
TEST_F(InstallUpdate, RecordsTheInstallerOutcome) {
  // codes lists what successive runs return. result, exitCode and detail are what the saved state
  // must say afterwards.
  struct {
    std::vector<uint32_t> codes;
    const char* result;
    int64_t exitCode;
    const char* detail;
  } cases[] = {
      {{0}, "installed", 0, ""},
#ifdef _WIN32
      {{3010}, "installed", 3010, ""},  // restart needed, and suppressed
      {{1603}, "failed", 1603, "msiexec exited 1603"},
      {{1618, 0}, "installed", 0, ""},
      {{1618, 1618}, "failed", 1618, "msiexec exited 1618"},
      {{0xC0000005}, "failed", 3221225477, "msiexec exited 3221225477"},  // not a failure to start
#else
      {{100}, "failed", 100, "apt-get exited 100"},
      {{3010}, "failed", 3010, "apt-get exited 3010"},  // a Windows Installer code means nothing here
      {{1618}, "failed", 1618, "apt-get exited 1618"},  // and is no reason to wait and try again
      {{255}, "failed", 255, "apt-get exited 255"},
#endif
  };
  for (const auto& c : cases) {
    // The trace shows the code of the last run in a case.
    SCOPED_TRACE(c.codes.size() == 1 ? c.codes[0] : c.codes[1]);
    // Each case starts with no state file and empty recorders, so nothing carries over.
    std::filesystem::remove(update::StateFile(dir_.path()));
    pauses_.clear();
    ensured_ = 0;
    size_t run = 0;
    // This runMSI checks the package and log paths, gives run n the process id 900+n, and returns
    // the next scripted code. at() throws if installUpdate runs more times than the case lists.
    steps_.runMSI = [&](const std::string& m, const std::string& l, const std::string&, update::State& rec) {
      EXPECT_EQ(m, dir_ / "Ostrel-2026.12.10.msi");
      EXPECT_EQ(l, log());
      rec.InstallerPid = 900 + static_cast<int64_t>(run);
      return base::Result<uint32_t>(c.codes.at(run++));
    };
    auto st = install();
    EXPECT_EQ(run, c.codes.size());
    update::State s = update::LoadState(dir_.path());
    EXPECT_EQ(s.Result, c.result);
    EXPECT_EQ(s.ExitCode, c.exitCode);
    EXPECT_EQ(s.Detail, c.detail);
    EXPECT_EQ(s.Version, "2026.12.10");
    EXPECT_EQ(s.Attempts, 1);
    EXPECT_EQ(s.Log, log());
    // This is the id of the last run: 900 after one run, 901 after two.
    EXPECT_EQ(s.InstallerPid, 899 + static_cast<int64_t>(run));
    EXPECT_EQ(s.Started, at("2026-12-16T03:00:00Z"));
    EXPECT_EQ(s.Finished, at("2026-12-16T03:00:00Z"));
    EXPECT_EQ(ensured_, 1);
    // Every case records a 3-second pause. A second run adds 120 seconds, so {1618, 0} gives {3s,
    // 120s} and ends "installed" with exit code 0.
    EXPECT_EQ(pauses_, (run == 1 ? std::vector<base::Duration>{3s} : std::vector<base::Duration>{3s, 120s}));
    if (std::string(c.result) == "failed") {
      ASSERT_FALSE(st);
      // A failure comes back as "installing <version> failed: <detail>; log <path>".
      EXPECT_EQ(st.error().Message(), std::string("installing 2026.12.10 failed: ") + c.detail + "; log " + log());
    } else {
      EXPECT_TRUE(st) << st.error().Message();
    }
  }
}

// An installer that ends well but leaves the running version installed (a
// package of the same version: "already the newest version") has installed
// nothing, and the record says so.
TEST_F(InstallUpdate, AnInstallThatLeavesTheRunningVersionIsNoInstall) {
  // installed is what installedVersion reports after the run. An error from it means the version
  // cannot be told.
  struct Case {
    base::Result<std::string> installed;
    const char* result;
  } cases[] = {
      {std::string("2026.12.10"), "installed"},
      {std::string("2026.12.9.1"), "failed"},  // the running version
      {base::Fail("dpkg-query: no installed version of ostrel"), "installed"},  // cannot tell: the code decides
  };
  // Three zero exits, one for each case.
  codes("0\n0\n0\n");
  // With this set, an installed version equal to the running one means the installer changed
  // nothing.
  steps_.runningVersion = "2026.12.9.1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    std::filesystem::remove(update::StateFile(dir_.path()));
    // The lambda holds c by reference, which is valid because install() returns within the loop
    // body.
    steps_.installedVersion = [&] { return c.installed; };
    auto st = install();
    update::State s = update::LoadState(dir_.path());
    EXPECT_EQ(s.Result, c.result);
    if (std::string(c.result) == "failed") {
      // The detail names the platform's installer, so the text differs between Windows and Linux.
      const std::string detail = std::string(platform::InstallerName()) +
                                 " ended well but changed nothing: version 2026.12.9.1 is still installed";
      EXPECT_EQ(s.Detail, detail);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), "installing 2026.12.10 failed: " + detail + "; log " + log());
    } else {
      EXPECT_TRUE(st) << st.error().Message();
    }
  }
}

// A saved record for the same version keeps its Attempts (2) and its Started time. A confirmation
// written during the run survives the final save.
TEST_F(InstallUpdate, KeepsTheAttemptOfItsVersionAndAConfirmationWrittenMeanwhile) {
  ASSERT_TRUE((update::State{.Version = "2026.12.10", .Attempts = 2, .Result = "installing",
                             .Started = at("2026-12-16T02:59:00Z")})
                  .Save(dir_.path()));
  steps_.runMSI = [&](const std::string&, const std::string&, const std::string& d, update::State& rec) {
    rec.InstallerPid = 77;
    // The service the installer restarted confirms before the installer ends.
    update::State confirmed = update::LoadState(d);
    confirmed.Confirmed = true;
    EXPECT_TRUE(confirmed.Save(d));
    return base::Result<uint32_t>(0u);
  };
  ASSERT_TRUE(install());
  update::State s = update::LoadState(dir_.path());
  EXPECT_EQ(s.Attempts, 2);
  EXPECT_EQ(s.Started, at("2026-12-16T02:59:00Z"));
  EXPECT_TRUE(s.Confirmed);
  EXPECT_EQ(s.Result, "installed");

  // A record of another version is not reused.
  ASSERT_TRUE((update::State{.Version = "2026.11.1", .Attempts = 2, .Result = "failed", .Confirmed = true})
                  .Save(dir_.path()));
  steps_.runMSI = standIn();
  codes("0\n");
  ASSERT_TRUE(install());
  s = update::LoadState(dir_.path());
  EXPECT_EQ(s.Version, "2026.12.10");
  EXPECT_EQ(s.Attempts, 1);
  EXPECT_FALSE(s.Confirmed);
}

// A tool that does not exist gives Result "failed", ExitCode -1 and a detail naming the tool. The
// service step still runs once.
TEST_F(InstallUpdate, AnInstallerThatCannotStartFails) {
  steps_.runMSI = standIn(bin_ / "no-such-installer");
  auto st = install();
  ASSERT_FALSE(st);
  update::State s = update::LoadState(dir_.path());
  EXPECT_EQ(s.Result, "failed");
  EXPECT_EQ(s.ExitCode, -1);
  EXPECT_NE(s.Detail.find("no-such-installer"), std::string::npos) << s.Detail;
  EXPECT_EQ(ensured_, 1);  // the service is still made to run
}

// A service manager that answers from a script of states.
class scriptedService : public platform::ServiceControl {
 public:
  // Answers each Query with the next scripted state and counts queries and starts.
  explicit scriptedService(std::vector<platform::ServiceState> states) : states_(std::move(states)) {}
  base::Result<platform::ServiceState> Query() override {
    // The counter also rises on the failing query, so one scripted state followed by a failure
    // counts 2 queries.
    if (queries++ >= states_.size()) return base::Fail("the service manager went away");
    return states_[queries - 1];
  }
  base::Outcome Start() override {
    starts++;
    return {};
  }
  size_t queries = 0;
  int starts = 0;

 private:
  std::vector<platform::ServiceState> states_;
};

// Every pause is 2 seconds, so six queries span about ten seconds. "Stopped from the start" is
// seen stopped at the sixth query and is started once. "Stopping, then stopped" gives three
// stop-pending states, then stopped at 6, 8 and 10 seconds, and is also started after the sixth. A
// start-pending state at the third query ends the wait without a start. Thirty stop-pending
// answers end it with no start. A failing manager ends it at once.
TEST(EnsureServiceRunning, StartsAServiceStillStoppedAfterTenSeconds) {
  using S = platform::ServiceState;
  struct {
    const char* name;
    std::vector<S> states;
    size_t queries;
    int starts;
  } cases[] = {
      {"already running", {S::kRunning}, 1, 0},
      {"being started by the installer", {S::kStopped, S::kStopped, S::kStartPending}, 3, 0},
      {"stopping, then stopped", {S::kStopPending, S::kStopPending, S::kStopPending, S::kStopped, S::kStopped, S::kStopped}, 6, 1},
      {"stopped from the start", std::vector<S>(10, S::kStopped), 6, 1},
      {"never settles", std::vector<S>(40, S::kStopPending), 30, 0},
      {"the manager fails", {S::kStopPending}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedService svc(c.states);
    std::vector<base::Duration> pauses;
    ensureServiceRunning(&svc, [&](base::Duration d) { pauses.push_back(d); });
    EXPECT_EQ(svc.queries, c.queries);
    EXPECT_EQ(svc.starts, c.starts);
    for (auto d : pauses) EXPECT_EQ(d, 2s);
  }
  // With no service control at all, it must return without pausing.
  ensureServiceRunning(nullptr, [](base::Duration) { ADD_FAILURE(); });
}

// handoverFrom copies the program into the updates folder as updater-<clock nanoseconds><suffix>.
// It removes the earlier updater copies there and starts the copy with install-update arguments,
// working in the updates folder. The Linux script writes its working folder and its arguments to
// "started".
TEST(Handover, CopiesTheProgramAndStartsItDetached) {
  storetest::TempDir dir;
  std::string program = dir / ("ostrel" + std::string(platform::ExecutableSuffix()));
#ifdef _WIN32
  std::filesystem::copy_file(OSTREL_AGENT_TEST_TOOL, program);
#else
  storetest::WriteAll(program,
                      "#!/bin/sh\n"
                      "{ pwd; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } > started\n");
  ::chmod(program.c_str(), 0755);
#endif
  std::string updates = dir / "updates";
  std::filesystem::create_directories(updates);
  for (const char* old : {"updater-1.exe", "updater-22.exe"}) storetest::WriteAll(base::filepath::Join(updates, old), "old");
  storetest::WriteAll(base::filepath::Join(updates, "keep.exe"), "not ours");

  // The clock's nanosecond count becomes part of the copy's name: updater-1765000000123456789.
  base::FakeClock clock(1765000000123456789);
  const std::string msi = base::filepath::Join(updates, "Ostrel-2026.12.10.msi");
  const std::string startedAs =
      updates + "\n[install-update][-msi][" + msi + "][-version][2026.12.10][-dir][" + updates + "]\n";
  auto ended = handoverFrom(program, msi, "2026.12.10", updates, clock);
  ASSERT_TRUE(ended) << ended.error().Message();
  // WaitDone waits for the detached program to end, so "started" is complete before it is read.
  ended->WaitDone();
  EXPECT_EQ(storetest::ReadAll(base::filepath::Join(updates, "started")), startedAs);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(updates)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  const std::string copy = "updater-1765000000123456789" + std::string(platform::ExecutableSuffix());
  // updater-1 and updater-22 are gone, keep.exe is left, and the new copy matches the program byte
  // for byte.
  EXPECT_EQ(names, (std::vector<std::string>{"keep.exe", "started", copy}));
  EXPECT_EQ(storetest::ReadAll(base::filepath::Join(updates, copy)), storetest::ReadAll(program));

  // Given relative paths (a relative "-config-dir"), the copy still finds
  // itself and the package from the updates folder it starts in.
  std::filesystem::remove(base::filepath::Join(updates, "started"));
  const auto cwd = std::filesystem::current_path();
  // The folder is changed so the relative paths resolve, and it is put back before any assertion
  // can end the test early.
  std::filesystem::current_path(dir.path());
  auto relative = handoverFrom(program, base::filepath::Join("updates", "Ostrel-2026.12.10.msi"), "2026.12.10",
                               "updates", clock);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(relative) << relative.error().Message();
  relative->WaitDone();
  // The output matches the absolute-path run, so the started copy is given the updates folder and
  // the package in a form that no longer depends on the caller's folder.
  EXPECT_EQ(storetest::ReadAll(base::filepath::Join(updates, "started")), startedAs);

  auto missing = handoverFrom(dir / "none", "m", "1", updates, clock);
  ASSERT_FALSE(missing);
  // A missing program fails with the open error, under the "copying the updater:" prefix.
  EXPECT_EQ(missing.error().Message(), "copying the updater: open " + (dir / "none") + ": no such file or directory");
}

TEST(CopyFile, WholeOrNothing) {
  storetest::TempDir dir;
  // 3 << 20 is 3,145,728 bytes. The single 'y' makes a misplaced or short copy show up as a
  // mismatch.
  std::string big(3 << 20, 'x');
  big[12345] = 'y';
  storetest::WriteAll(dir / "from", big);
  ASSERT_TRUE(copyFile(dir / "from", dir / "to"));
  EXPECT_EQ(storetest::ReadAll(dir / "to"), big);
  // No temporary file is left beside the destination after a successful copy.
  EXPECT_EQ(storetest::Temporaries(dir.path()), std::vector<std::string>{});
#ifndef _WIN32  // Windows runs a program by its name, not by a mode bit
  struct stat st;
  ASSERT_EQ(::stat((dir / "to").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0100, 0100);  // runnable
#endif

  // A folder in the way of the rename leaves nothing half-made.
  std::filesystem::create_directories(dir / "blocked/inner");
  EXPECT_FALSE(copyFile(dir / "from", dir / "blocked"));
  EXPECT_EQ(storetest::Temporaries(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace agent
