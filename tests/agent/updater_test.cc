/*
 * Tests for the agent's updater. Rig wires one updater to a test update host, a fake clock,
 * recorded out and err streams, and hooks that stand in for the installer hand-over. Tests drive
 * checkOnce, installIfDue, reportPrevious, awaitInstall and run, and read back the state record
 * and waiting.json that these share in the updates folder. A release must be published and then
 * checked, which offer does, before installIfDue has anything to install. While an install runs,
 * the updater holds the gate, and the tests probe it with TryLock.
 */
#include "agent/updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "agent/gate.h"
#include "agent/install_update.h"
#include "agent/installer_stand_in.h"
#include "base/build_info.h"
#include "base/path.h"
#include "platform/installer.h"
#include "testing/fake_clock.h"
#include "storetest/temp_dir.h"
#include "update/root_keys.h"
#include "updatehost/update_host.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using updatehost::Publisher;
using updatehost::Release;
using updatehost::UpdateHost;

// The tests only pass well-formed times here, because value() is taken without a check.
base::Time at(const char* rfc3339) { return base::ParseRFC3339(rfc3339).value(); }

// Waits for another thread's work to show; the outcome never depends on
// how long that takes.
template <class F>
bool eventually(F done) {
  // Polls up to 5000 times with a 1 ms sleep, so at least about five seconds pass before giving
  // up, and then tries once more after the loop.
  for (int i = 0; i < 5000; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

// One updater against a test update host, with a fake clock, a fake
// hand-over and recorded output. It runs 2026.12.1.
struct Rig {
  // Keys are published first so that later checks can verify releases against the publisher's
  // root, which is the only root the checker trusts.
  Rig() {
    pub.PublishKeys(host, pub.KeyList());
    u.dir = dir / "updates";
    u.checker.Base = host.BaseUrl();
    u.checker.Current = "2026.12.1";
    u.checker.Roots = {pub.Root().publicKey};
    // Now reads the fake clock, so time moves only when a test advances it.
    u.checker.Now = [this] { return base::Now(clock); };
    u.every = 2h;
    u.work = &work;
    // Each hand-over is recorded as "msi version dir". A failing start returns an error; otherwise
    // it returns handoverEnded, which a test cancels through endHandover to end the hand-over.
    u.start = [this](const std::string& m, const std::string& v, const std::string& d) -> base::Result<base::Context> {
      started.push_back(m + " " + v + " " + d);
      if (startFails) return base::Fail("no such program");
      return handoverEnded;
    };
    u.busy = [this] { return installerBusy; };
    // The pid is ignored. The flag is atomic because tests change it while the updater's waiting
    // loop may be reading it.
    u.alive = [this](int64_t) { return installerAlive.load(); };
    u.clock = &clock;
    u.randN = [](int64_t n) { return n / 2; };  // no jitter
    u.out = &out;
    u.err = &err;
    // Fresh cancellable contexts replace the Background placeholders from the member initialisers,
    // and this also fills in both cancel functions.
    std::tie(handoverEnded, endHandover) = base::WithCancel(base::Context::Background());
    std::tie(ctx, stop) = base::WithCancel(base::Context::Background());
  }
  // The destructor body runs before any member is destroyed, so cancelling ctx and the hand-over
  // here ends any wait inside u before u itself goes away.
  ~Rig() {
    stop();
    endHandover();
  }

  // Publishes version and lets a check download it.
  void offer(const std::string& version, bool urgent = false) {
    // The installer's content is "installer of <version>", which later tests compare against the
    // downloaded file. The single check afterwards downloads and verifies it.
    Release r = pub.Installer(host, version, "installer of " + version);
    r.urgent = urgent;
    pub.PublishRelease(host, r);
    u.checkOnce(ctx);
  }
  base::Time now() { return base::Now(clock); }
  update::State record() { return update::LoadState(u.dir); }
  // For example, version 2026.12.10 gives u.dir joined with "Ostrel-2026.12.10" plus the
  // platform's installer extension.
  std::string msi(const std::string& version) {
    return base::filepath::Join(u.dir, "Ostrel-" + version + std::string(platform::InstallerExtension()));
  }

  UpdateHost host;
  Publisher pub;
  storetest::TempDir dir;
  // The start time is 02:00, which lies inside a 22-6 window and outside 9-17, as the window cases
  // below rely on.
  base::FakeClock clock{at("2026-12-16T02:00:00Z").UnixNano()};
  // The updater takes this gate while an install is under way. Tests learn whether it is held by
  // calling TryLock.
  gate work;
  std::vector<std::string> started;
  bool startFails = false, installerBusy = false;
  std::atomic<bool> installerAlive{false};
  std::ostringstream out, err;
  base::Context handoverEnded = base::Context::Background(), ctx = base::Context::Background();
  base::CancelFunc endHandover, stop;
  updater u;  // last: destroyed first, after its holds have ended
};

// newUpdater puts the folder at <dir>/updates and takes the default URL, the build's version, two
// root keys and a 2 h interval. Later config values override these.
TEST(NewUpdater, TakesItsSettingsFromTheConfigurationAtStart) {
  gate g;
  config::Config cfg = config::Defaults();
  auto u = newUpdater("/svc", g, cfg);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->dir, base::filepath::Join("/svc", "updates"));
  EXPECT_EQ(u->checker.Base, update::DefaultURL());
  EXPECT_EQ(u->checker.Current, base::BuildVersion());
  EXPECT_EQ(u->checker.Roots.size(), 2u);
  EXPECT_EQ(u->every, 2h);
  EXPECT_EQ(u->work, &g);
  EXPECT_TRUE(u->start && u->busy && u->alive);
  EXPECT_TRUE(u->isEnabled());
  EXPECT_EQ(u->isIdle(), std::make_pair(true, true));  // until the loop hands its test over

  cfg.UpdateURL = "https://updates.example/ostrel";
  cfg.UpdateChannel = "beta";
  cfg.UpdateEvery = config::Duration::Of(30min);
  cfg.UpdateWindow = "22-6";
  u = newUpdater("/svc", g, cfg);
  EXPECT_EQ(u->checker.Base, "https://updates.example/ostrel");
  EXPECT_EQ(u->checker.Channel, "beta");
  EXPECT_EQ(u->every, 30min);
  EXPECT_EQ(u->window, "22-6");
  // A negative interval is not used; the updater falls back to the 2 h default.
  cfg.UpdateEvery = config::Duration::Of(-1s);
  EXPECT_EQ(newUpdater("/svc", g, cfg)->every, 2h);
}

// A window "a-b" holds from hour a included to hour b excluded, and it wraps past midnight. For
// 22-6, 22:00 and 05:59:59 are inside and 06:00 is not. Empty and "any" are always inside.
TEST(InstallWindow, WholeHoursOfTheLocalClock) {
  struct {
    const char* window;
    const char* time;
    bool inside;
  } cases[] = {
      {"22-6", "2026-12-16T22:00:00Z", true},  {"22-6", "2026-12-16T05:59:59Z", true},
      {"22-6", "2026-12-16T06:00:00Z", false}, {"22-6", "2026-12-16T21:59:59Z", false},
      {"0-24", "2026-12-16T23:30:00Z", true},  {"9-17", "2026-12-16T17:00:00Z", false},
      {"", "2026-12-16T12:00:00Z", true},      {"any", "2026-12-16T12:00:00Z", true},
      // Not a window: as if 1-5.
      {"5-5", "2026-12-16T01:00:00Z", true},   {"5-5", "2026-12-16T05:00:00Z", false},
      {"24-1", "2026-12-16T04:59:00Z", true},  {"24-1", "2026-12-16T00:59:00Z", false},
      {"night", "2026-12-16T02:00:00Z", true}, {"1-5-", "2026-12-16T12:00:00Z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inWindow(c.window, at(c.time)), c.inside) << c.window << " " << c.time;
  // parseWindow yields a pair only for two plain numbers with start below end and end at most 24.
  // Equal bounds, a start of 24, an end of 25, a missing side, letters, spaces or a sign give
  // nothing.
  EXPECT_EQ(parseWindow("22-6"), std::make_pair(22, 6));
  EXPECT_EQ(parseWindow("0-24"), std::make_pair(0, 24));
  for (const char* bad : {"5-5", "24-1", "1-25", "-3", "3-", "a-b", "1 - 5", "+1-5"})
    EXPECT_FALSE(parseWindow(bad)) << bad;
}

// randN receives a bound and returns 0, 1 or bound-1. Whichever it returns, a 10-minute base stays
// within [9 min, 11 min).
TEST(Jitter, WithinATenthEitherWay) {
  updater u;
  for (int64_t pick : {int64_t{0}, int64_t{1}, int64_t{-1}}) {
    u.randN = [pick](int64_t n) { return pick < 0 ? n - 1 : pick; };
    base::Duration d = u.jitter(10min);
    EXPECT_GE(d, 9min);
    EXPECT_LT(d, 11min);
  }
  u.randN = [](int64_t) -> int64_t { ADD_FAILURE() << "no chance needed"; return 0; };
  // A 9-nanosecond duration comes back unchanged, and randN must not be called for it.
  EXPECT_EQ(u.jitter(base::Duration(9)), base::Duration(9));
}

// With the running version published, two checks say "is current" only once.
TEST(Updater, ChecksDownloadOnceAndSayThingsOnce) {
  Rig r;
  r.pub.PublishRelease(r.host, r.pub.Installer(r.host, "2026.12.1", "the running one"));
  r.u.checkOnce(r.ctx);
  r.u.checkOnce(r.ctx);
  EXPECT_EQ(r.err.str(), "update check: 2026.12.1 is current\n");

  // A newer release is downloaded to its installer path and announced once. waiting.json records
  // the version and the clock time it was found.
  r.offer("2026.12.10");
  EXPECT_EQ(r.out.str(), "release 2026.12.10 downloaded and verified; installing once everything is sent to Halvern\n");
  EXPECT_EQ(storetest::ReadAll(r.msi("2026.12.10")), "installer of 2026.12.10");
  EXPECT_EQ(storetest::ReadAll(r.u.dir + "/waiting.json"), R"({"version":"2026.12.10","since":"2026-12-16T02:00:00Z"})");

  // Found again later: not new, not fetched again, still waiting since the
  // first time.
  r.clock.Advance(2h);
  r.u.checkOnce(r.ctx);
  EXPECT_EQ(r.out.str(), "release 2026.12.10 downloaded and verified; installing once everything is sent to Halvern\n");
  // The host counts requests per path, so 1 proves the installer was not fetched again.
  EXPECT_EQ(r.host.Count("/msi/Ostrel-2026.12.10.msi"), 1u);
  EXPECT_EQ(r.u.loadWaiting()->since, at("2026-12-16T02:00:00Z"));

  // A key list whose expiry is already past fails verification. Two checks report this only once.
  r.pub.PublishKeys(r.host, r.pub.KeyList("2026-12-01T00:00:00Z"));
  r.u.checkOnce(r.ctx);
  r.u.checkOnce(r.ctx);
  EXPECT_EQ(r.err.str(), "update check: 2026.12.1 is current\nupdate check: keys.json expired 2026-12-01T00:00:00Z\n");
}

// The tail of the message depends on urgency and window. Urgent gives "at the next quiet moment".
// An empty or "any" window waits only for sending. Any other window, even one that does not parse
// such as "late", is quoted as it is.
TEST(Updater, NewReleaseMessageSaysWhenItInstalls) {
  struct {
    const char* window;
    bool urgent;
    const char* when;
  } cases[] = {
      {"", true, "at the next quiet moment"},
      {"any", false, "once everything is sent to Halvern"},
      {"22-6", false, "in the hours 22-6"},
      {"late", false, "in the hours late"},
  };
  for (const auto& c : cases) {
    Rig r;
    r.u.window = c.window;
    r.offer("2026.12.10", c.urgent);
    EXPECT_EQ(r.out.str(), std::string("release 2026.12.10 downloaded and verified; installing ") + c.when + "\n");
  }
}

// installIfDue writes attempt 1 as "installing" with the current time, calls start with the
// installer path, version and folder, and keeps the gate.
TEST(Updater, InstallsWhenIdleAndHoldsTheGateUntilTheInstallerReports) {
  Rig r;
  r.offer("2026.12.10");
  ASSERT_TRUE(r.u.installIfDue(r.ctx, r.now()));
  ASSERT_EQ(r.started, std::vector<std::string>{r.msi("2026.12.10") + " 2026.12.10 " + r.u.dir});
  update::State s = r.record();
  EXPECT_EQ(s.Version, "2026.12.10");
  EXPECT_EQ(s.Attempts, 1);
  EXPECT_EQ(s.Result, "installing");
  EXPECT_EQ(s.Started, r.now());
  EXPECT_NE(r.out.str().find("installing 2026.12.10 (attempt 1 of 2); this service will restart\n"), std::string::npos);

  EXPECT_FALSE(r.work.TryLock());
  // AwaitTimers waits until the updater's poll has set its timer, so the following Advance fires
  // that timer and does not race ahead of it.
  r.clock.AwaitTimers(1);
  r.clock.Advance(1s);  // still installing: kept
  r.clock.AwaitTimers(1);
  EXPECT_FALSE(r.work.TryLock());
  // Acting as the installer: once the record says "installed", the next 1-second poll lets the
  // gate go.
  s.Result = "installed";
  ASSERT_TRUE(s.Save(r.u.dir));
  r.clock.Advance(1s);
  EXPECT_TRUE(eventually([&] { return r.work.TryLock(); }));
  r.work.Unlock();
}

// After the hand-over ends, the updater keeps holding the gate while alive reports the installer
// running. When it stops with the record still "installing", the attempt is marked failed and
// reported with an empty installer log.
TEST(Updater, AHandOverThatEndsWithoutAReportFailsTheAttempt) {
  Rig r;
  r.offer("2026.12.10");
  ASSERT_TRUE(r.u.installIfDue(r.ctx, r.now()));
  r.installerAlive = true;
  r.endHandover();
  // The installer itself still runs: wait for it.
  r.clock.AwaitTimers(1);
  r.clock.Advance(1s);
  r.clock.AwaitTimers(1);
  EXPECT_FALSE(r.work.TryLock());
  r.installerAlive = false;
  r.clock.Advance(1s);
  ASSERT_TRUE(eventually([&] { return r.work.TryLock(); }));
  r.work.Unlock();
  update::State s = r.record();
  EXPECT_EQ(s.Result, "failed");
  EXPECT_EQ(s.Detail, "the installer exited without reporting");
  const std::string failed =
      "installing 2026.12.10 failed (the installer exited without reporting, attempt 1 of 2); still on 2026.12.1. "
      "Installer log: \n";
  EXPECT_EQ(r.err.str(), failed);

  // The second attempt comes at the next chance; a third never does.
  std::tie(r.handoverEnded, r.endHandover) = base::WithCancel(base::Context::Background());
  ASSERT_TRUE(r.u.installIfDue(r.ctx, r.now()));
  EXPECT_EQ(r.record().Attempts, 2);
  s = r.record();
  s.Result = "failed";
  // Acting as the installer reporting its own failure for the second attempt.
  s.Detail = "msiexec exited 1603";
  ASSERT_TRUE(s.Save(r.u.dir));
  r.clock.AwaitTimers(1);
  r.clock.Advance(1s);
  ASSERT_TRUE(eventually([&] { return r.work.TryLock(); }));
  r.work.Unlock();
  // After two failed attempts, a third call refuses, starts nothing and clears ready.
  EXPECT_FALSE(r.u.installIfDue(r.ctx, r.now()));
  EXPECT_NE(r.err.str().find("not trying 2026.12.10 again: 2 attempts here did not install it; waiting for a newer "
                             "release\n"),
            std::string::npos);
  EXPECT_EQ(r.started.size(), 2u);
  EXPECT_FALSE(r.u.ready);

  // A newer release counts its own attempts.
  std::tie(r.handoverEnded, r.endHandover) = base::WithCancel(base::Context::Background());
  // The attempt count belongs to a version, so 2026.12.11 starts again at attempt 1.
  r.offer("2026.12.11");
  ASSERT_TRUE(r.u.installIfDue(r.ctx, r.now()));
  EXPECT_EQ(r.record().Version, "2026.12.11");
  EXPECT_EQ(r.record().Attempts, 1);
}

// Minutes of update checks with the real hand-over's work and a stand-in
// installer: one that says it installed the release while the old version
// keeps running is not run again, one that fails is run twice and its last
// failure is said; "not trying" is never said while an attempt runs.
TEST(Updater, AtMostTwoAttemptsPerVersionWhateverTheInstallerSays) {
  // If an installer reports success while the running version is unchanged, that version is not
  // run again.
  const std::string notRunning =
      "the installer of 2026.12.10 reported success, but this service still runs 2026.12.1; not trying 2026.12.10 "
      "again until a newer release\n";
  const std::string failed = fmt::format("failed ({} exited 100, attempt 2 of 2)", platform::InstallerName());
  const std::string givenUp =
      "not trying 2026.12.10 again: 2 attempts here did not install it; waiting for a newer release\n";
  struct Case {
    std::string name, codes;
    size_t attempts;
    std::vector<std::string> said;
  } cases[] = {
      {"reports success", "0\n0\n0\n", 1, {notRunning}},
#ifdef _WIN32
      {"success, restart needed", "3010\n3010\n3010\n", 1, {notRunning}},
#endif
      {"fails", "100\n100\n100\n", 2, {failed, givenUp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    storetest::TempDir bin;
    const std::string tool = agenttest::writeInstallerStandIn(bin.path(), "installer");
    storetest::WriteAll(bin / "codes", c.codes);
    std::ostringstream copyErr;
    installSteps steps{.clock = &r.clock,
                       .pause = [](base::Duration) {},
                       .runMSI = [tool](const std::string& m, const std::string& l, const std::string& d,
                                        update::State& rec) { return runMSIWith(tool, m, l, d, rec); },
                       .ensureServiceRunning = [] {}};
    std::vector<std::thread> copies;
    std::string saidDuringAttempts;
    // This replacement start records only the version. It then runs a check while the record says
    // "installing", so that any "not trying" said mid-attempt is caught. It runs installUpdate on
    // a thread and ends the hand-over when that returns.
    r.u.start = [&](const std::string& m, const std::string& v, const std::string& d) -> base::Result<base::Context> {
      r.started.push_back(v);
      r.u.checkOnce(r.ctx);  // a check while the record says "installing"
      // err is cumulative, so earlier lines are appended again. That does not matter, because only
      // the absence of "not trying" is checked.
      saidDuringAttempts += r.err.str();
      auto [ended, end] = base::WithCancel(base::Context::Background());
      copies.emplace_back([&steps, &copyErr, m, v, d, end] {
        (void)installUpdate(m, v, d, steps, copyErr);
        end();
      });
      return ended;
    };
    r.pub.PublishRelease(r.host, r.pub.Installer(r.host, "2026.12.10", "installer of 2026.12.10"));
    // Ten simulated minutes. Each one checks and then tries to install, and after a start it waits
    // up to two real minutes for the gate to be given back.
    for (int minute = 0; minute < 10; minute++) {
      r.clock.Advance(1min);
      r.u.checkOnce(r.ctx);
      if (!r.u.installIfDue(r.ctx, r.now())) continue;
      // The hold ends once the hand-over's copy has recorded the outcome.
      const auto deadline = std::chrono::steady_clock::now() + 2min;
      while (!r.work.TryLock() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      r.work.Unlock();
    }
    // The threads refer to steps and copyErr, so they are joined before those go out of scope.
    for (std::thread& t : copies) t.join();
    EXPECT_EQ(r.started.size(), c.attempts);
    EXPECT_EQ(r.record().Attempts, static_cast<int64_t>(c.attempts));
    EXPECT_EQ(saidDuringAttempts.find("not trying"), std::string::npos) << saidDuringAttempts;
    const std::string said = r.err.str();
    for (const std::string& line : c.said) {
      // Searching again from at+1 shows whether the line was said a second time.
      size_t at = said.find(line);
      EXPECT_NE(at, std::string::npos) << said;
      EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "said twice: " << said;
    }
  }
}

// A record with a wrong-kind value has lost what it said of earlier
// attempts: it is said once, set aside, and nothing installs before the
// next check, which starts a new record. Before, it read as no attempt and
// the version was tried once more at once.
TEST(Updater, ADamagedRecordHoldsInstallsUntilTheNextCheck) {
  // The record's "attempts" holds a string. installIfDue refuses, says so once, moves the file
  // aside as state.json.corrupt-<suffix>, and refuses again a minute later without repeating
  // itself.
  Rig r;
  r.offer("2026.12.10");
  const std::string file = update::StateFile(r.u.dir);
  storetest::WriteAll(file, R"({"version": "2026.12.10", "attempts": "2", "result": "failed"})");
  EXPECT_FALSE(r.u.installIfDue(r.ctx, r.now()));
  r.clock.Advance(1min);
  EXPECT_FALSE(r.u.installIfDue(r.ctx, r.now()));
  EXPECT_TRUE(r.started.empty());
  const std::string said = r.err.str();
  const std::string line = "the update record " + file + " is damaged: ";
  ASSERT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << "said twice: " << said;
  EXPECT_NE(said.find("attempts"), std::string::npos) << said;
  EXPECT_NE(said.find("no update is installed before the next check"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(file));
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(r.u.dir))
    kept = kept || e.path().filename().string().starts_with("state.json.corrupt-");
  EXPECT_TRUE(kept) << "the damaged record is not kept beside";

  // After a check, the install goes ahead with a new record starting at attempt 1.
  r.u.checkOnce(r.ctx);
  ASSERT_TRUE(r.u.installIfDue(r.ctx, r.now()));
  EXPECT_EQ(r.started.size(), 1u);
  EXPECT_EQ(r.record().Attempts, 1);
  r.stop();
}

// Each case builds its own Rig, offers the release (urgent or not), applies its setup, then
// compares whether an install started, how many starts happened, what err says and whether the
// gate was given back.
TEST(Updater, InstallOnlyWhenEveryConditionHolds) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    bool urgent;
    bool installs;
    const char* says;  // part of what err shows, or ""
  };
  // The Rig argument is unused; the lambda only writes the data to the path.
  auto overwrite = [](Rig& r, const std::string& path, const std::string& data) { storetest::WriteAll(path, data); };
  Case cases[] = {
      {"outside the window", [](Rig& r) { r.u.window = "9-17"; }, false, false, ""},
      {"inside the window", [](Rig& r) { r.u.window = "22-6"; }, false, true, ""},
      {"urgent outside the window", [](Rig& r) { r.u.window = "9-17"; }, true, true, ""},
      {"gate taken", [](Rig& r) { r.work.Lock(); }, true, false, ""},
      {"a document only in memory", [](Rig& r) { r.u.setIdle([] { return std::make_pair(true, false); }); }, true,
       false, ""},
      {"agent busy", [](Rig& r) { r.u.setIdle([] { return std::make_pair(false, true); }); }, false, false, ""},
      {"agent busy, urgent", [](Rig& r) { r.u.setIdle([] { return std::make_pair(false, true); }); }, true, true, ""},
      {"agent busy, ready for a day",
       [](Rig& r) {
         // Being busy delays an install for at most a day from when the release was found. The
         // 23-hour case shows that less than that is not enough.
         r.u.setIdle([] { return std::make_pair(false, true); });
         r.clock.Advance(24h);
       },
       false, true, ""},
      {"agent busy, ready for 23 hours",
       [](Rig& r) {
         r.u.setIdle([] { return std::make_pair(false, true); });
         r.clock.Advance(23h);
       },
       false, false, ""},
      {"another installation", [](Rig& r) { r.installerBusy = true; }, true, false, ""},
      {"release replaced",
       [](Rig& r) {
         // The same version is published with different content, so the downloaded file is no
         // longer the one offered.
         Release other = r.pub.Installer(r.host, "2026.12.10", "another build");
         r.pub.PublishRelease(r.host, other);
       },
       false, false, "not installing 2026.12.10: it is no longer the release offered\n"},
      {"release withdrawn", [](Rig& r) { r.pub.PublishRelease(r.host, r.pub.Installer(r.host, "2026.12.1", "old")); },
       false, false, "not installing 2026.12.10: it is no longer the release offered\n"},
      {"installer changed on disk",
       [&](Rig& r) { overwrite(r, r.msi("2026.12.10"), "tampered"); }, false, false,
       "not installing 2026.12.10: the downloaded installer no longer matches its signed hash\n"},
      {"an install under way",
       [](Rig& r) {
         // Started ten minutes ago, this attempt still counts as running, so nothing starts.
         ASSERT_TRUE((update::State{.Version = "2026.12.10", .Attempts = 1, .Result = "installing",
                                    .Started = r.now().Add(-10min)})
                         .Save(r.u.dir));
       },
       false, false, ""},
      {"an install that never came back",
       [](Rig& r) {
         // Started 61 minutes ago, this attempt counts as never having reported back. It is marked
         // failed, and attempt 2 starts.
         ASSERT_TRUE((update::State{.Version = "2026.12.10", .Attempts = 1, .Result = "installing",
                                    .Started = r.now().Add(-61min)})
                         .Save(r.u.dir));
       },
       false, true, "installing 2026.12.10 failed (the installer never reported back, attempt 1 of 2)"},
      {"the hand-over cannot start", [](Rig& r) { r.startFails = true; }, false, false,
       "could not start the installer for 2026.12.10: no such program\n"},
      {"the record cannot be written",
       [](Rig& r) { std::filesystem::create_directories(r.u.dir + "/state.json/x"); }, false, false,
       "could not record the update attempt, so not starting it: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.offer("2026.12.10", c.urgent);
    c.setup(r);
    // The gate's state is recorded before the call. A case whose setup holds the gate unlocks it
    // at the end.
    bool gateWasFree = r.work.TryLock();
    if (gateWasFree) r.work.Unlock();
    EXPECT_EQ(r.u.installIfDue(r.ctx, r.now()), c.installs);
    // A start that fails still counts as called, which is why one start is expected when
    // startFails is set.
    EXPECT_EQ(r.started.size(), c.installs || r.startFails ? 1u : 0u);
    EXPECT_NE(r.err.str().find(c.says), std::string::npos) << r.err.str();
    if (!c.installs && gateWasFree) {
      EXPECT_TRUE(r.work.TryLock());  // given back on every way out
      r.work.Unlock();
    }
    if (!c.installs && r.startFails) {
      // A start that fails leaves a record equal to an empty State.
      EXPECT_EQ(r.record(), update::State{});
      // Nothing restarts the service, so nothing says it will.
      EXPECT_EQ(r.out.str().find("will restart"), std::string::npos) << r.out.str();
    }
    if (!gateWasFree) r.work.Unlock();
  }
}

// Each failed re-check before installing sets confirmWait. It starts at 60 s and doubles up to the
// interval, which is 90 s here. No request is made until that wait has passed.
TEST(Updater, ReconfirmationFailuresBackOff) {
  Rig r;
  r.u.every = 90s;
  r.offer("2026.12.10");
  r.host.Remove("/keys.json");
  EXPECT_FALSE(r.u.installIfDue(r.ctx, r.now()));
  EXPECT_EQ(r.err.str(),
            "not installing 2026.12.10 yet: could not confirm it is still current: keys.json: 404 Not Found\n");
  EXPECT_EQ(r.u.confirmWait, 60s);
  size_t asked = r.host.Count("/keys.json");
  EXPECT_FALSE(r.u.installIfDue(r.ctx, r.now().Add(59s)));
  EXPECT_EQ(r.host.Count("/keys.json"), asked);
  EXPECT_FALSE(r.u.installIfDue(r.ctx, r.now().Add(60s)));
  EXPECT_EQ(r.host.Count("/keys.json"), asked + 1);
  EXPECT_EQ(r.u.confirmWait, 90s);  // doubled, but never beyond the check interval

  r.pub.PublishKeys(r.host, r.pub.KeyList());
  // 150 s is 60 s plus the capped 90 s. The confirmation succeeds with the keys back, and the wait
  // resets to zero.
  EXPECT_TRUE(r.u.installIfDue(r.ctx, r.now().Add(150s)));
  EXPECT_EQ(r.u.confirmWait, 0s);
}

TEST(Updater, ReportPreviousConfirmsOrWaitsForTheInstaller) {
  {
    Rig r;
    // An "installed" record for the running version is reported once and marked Confirmed.
    // reportPrevious returns false, as there is nothing to wait for.
    ASSERT_TRUE((update::State{.Version = "2026.12.1", .Attempts = 1, .Result = "installed"}).Save(r.u.dir));
    EXPECT_FALSE(r.u.reportPrevious());
    EXPECT_EQ(r.out.str(), "updated to 2026.12.1\n");
    EXPECT_TRUE(r.record().Confirmed);
    EXPECT_FALSE(r.u.reportPrevious());  // once
    EXPECT_EQ(r.out.str(), "updated to 2026.12.1\n");
  }
  {
    Rig r;
    // A failed record for an older version is reported with its detail, attempt count and log.
    ASSERT_TRUE((update::State{.Version = "2026.12.0", .Attempts = 2, .Result = "failed", .Log = "L", .Detail = "msiexec exited 1603"}).Save(r.u.dir));
    EXPECT_FALSE(r.u.reportPrevious());
    EXPECT_EQ(r.err.str(), "installing 2026.12.0 failed (msiexec exited 1603, attempt 2 of 2); still on 2026.12.1. "
                           "Installer log: L\n");
  }
  struct {
    const char* name;
    const char* result;  // what the installer reports, or "" for nothing
    const char* out;
    const char* err;
  } waits[] = {
      {"installed", "installed", "updated to 2026.12.1\n", ""},
      {"failed", "failed", "", "the install of 2026.12.1 failed (msiexec exited 1603); rolling back\n"},
      {"never reports", "", "updated to 2026.12.1\n", ""},
  };
  for (const auto& w : waits) {
    SCOPED_TRACE(w.name);
    Rig r;
    // An "installing" record for the running version makes reportPrevious take the gate and return
    // true. awaitInstall then polls every second until the record shows an outcome.
    update::State s{.Version = "2026.12.1", .Attempts = 1, .Result = "installing"};
    ASSERT_TRUE(s.Save(r.u.dir));
    ASSERT_TRUE(r.u.reportPrevious());
    EXPECT_EQ(r.out.str(), "started as 2026.12.1; waiting for the installer to finish before sweeping\n");
    EXPECT_FALSE(r.work.TryLock());
    // awaitInstall blocks on fake-clock timers, so it runs on its own thread while the test
    // advances time.
    std::thread t([&] { r.u.awaitInstall(r.ctx); });
    r.clock.AwaitTimers(1);
    r.clock.Advance(1s);
    r.clock.AwaitTimers(1);
    EXPECT_FALSE(r.work.TryLock());
    if (*w.result) {
      s.Result = w.result;
      s.Detail = "msiexec exited 1603";
      ASSERT_TRUE(s.Save(r.u.dir));
      r.clock.Advance(1s);
    } else {
      // No report arrives in an hour. The updater treats the install as done, records "installed"
      // with a detail and confirms it.
      r.clock.Advance(1h);
    }
    t.join();
    EXPECT_TRUE(r.work.TryLock());
    r.work.Unlock();
    EXPECT_EQ(r.out.str(), std::string("started as 2026.12.1; waiting for the installer to finish before sweeping\n") + w.out);
    EXPECT_EQ(r.err.str(), w.err);
    if (!*w.result) {
      EXPECT_EQ(r.record().Result, "installed");
      EXPECT_EQ(r.record().Detail, "the installer never reported back; this version is running");
      EXPECT_TRUE(r.record().Confirmed);
    }
  }
  {
    Rig r;  // a pass holds the gate: nothing to wait for
    ASSERT_TRUE((update::State{.Version = "2026.12.1", .Result = "installing"}).Save(r.u.dir));
    r.work.Lock();
    EXPECT_FALSE(r.u.reportPrevious());
    r.work.Unlock();
  }
}

// run's first tick comes after 10 minutes, which is shorter than the 2 h interval. While enabled
// is false, "off" is said and no keys are requested.
TEST(Updater, RunChecksOnScheduleAndInstallsRightAfter) {
  Rig r;
  r.pub.PublishRelease(r.host, r.pub.Installer(r.host, "2026.12.10", "msi"));
  std::atomic<bool> on{false};
  r.u.enabled = [&] { return on.load(); };
  std::thread t([&] { r.u.run(r.ctx); });
  r.clock.AwaitTimers(1);
  r.clock.Advance(9min);  // ticks only: nothing checked while off
  r.clock.AwaitTimers(1);
  r.clock.Advance(1min);  // the first check comes after the shorter of 10 minutes and the interval
  r.clock.AwaitTimers(1);
  EXPECT_EQ(r.err.str(), "automatic updates are off on this PC\n");
  EXPECT_EQ(r.host.Count("/keys.json"), 0u);

  // Once enabled, a check finds the release and installs right away, re-checking keys first, so
  // keys.json is requested twice.
  on = true;
  r.clock.Advance(2h);
  r.clock.AwaitTimers(1);
  EXPECT_EQ(r.host.Count("/keys.json"), 2u);  // the check and the confirmation before installing
  EXPECT_EQ(r.started.size(), 1u);
  r.stop();
  t.join();
}

}  // namespace
}  // namespace agent
