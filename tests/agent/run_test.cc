#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "agent/run_agent.h"
#include "auth/credential.h"
#include "base/path.h"
#include "base/text.h"
#include "testing/fake_clock.h"
#include "config/config.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "fakebackend/fake_backend.h"
#include "apps/ostrel/run_command.h"
#include "queue/queue.h"
#include "secret/store.h"
#include "status/status.h"
#include "storetest/eventually.h"
#include "storetest/temp_dir.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using storetest::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Outcome {
  base::Outcome status;
  std::string out, err;
};

// A run of the service over a temporary configuration directory and export
// folder. Runs "once" unless a test says otherwise.
struct RunFixture {
  TempDir tmp;
  std::string configDir = tmp / "config";
  std::string exportDir = tmp / "export";
  runOptions opts;

  RunFixture() {
    fs::create_directories(configDir);
    fs::create_directories(exportDir);
    opts.configDir = configDir;
    opts.once = true;
    opts.quiet = std::chrono::milliseconds(1);
    opts.quietGiven = true;
    opts.defaultBackend = "";
    opts.args = {exportDir};
    opts.reopen = nullptr;
    opts.updates = false;
  }

  void saveConfig(const std::function<void(config::Config&)>& edit) {
    config::Config c = config::Load(configDir).config;
    edit(c);
    ASSERT_TRUE(config::Save(c, configDir).has_value());
  }

  // Signs this PC in with the fake backend: config.json and the sealed secret.
  void signIn(fakebackend::FakeBackend& fake, const std::string& token = "agt_1") {
    fake.AddAgent(token, "sekret");
    saveConfig([&](config::Config& c) {
      c.BackendURL = fake.BaseUrl();
      c.AgentToken = token;
      c.ShopID = "shop-1";
      c.FacilityID = "FAC-9";
      base::Time now = base::Now(base::RealClock());
      c.EnrolledAt = now;
      c.CredentialExpires = now.Add(std::chrono::hours(24 * 90));
    });
    ASSERT_TRUE(secret::New(configDir)->Put("hash-secret", "sekret").has_value());
  }

  Outcome run() {
    std::ostringstream out, err;
    base::Outcome st = runAgent(base::Context::Background(), opts, out, err);
    return {st, out.str(), err.str()};
  }

  std::unique_ptr<queue::Queue> journal() {
    return queue::Open(config::ServiceDir(configDir) + "/journal.json", base::RealClock()).queue;
  }
};

TEST(Run, OptionErrorsAndFolderArguments) {
  TempDir tmp;
  auto bad = clitest::run({"run", "-config-dir", tmp.path(), "-bogus"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(contains(bad.err, "-bogus")) << bad.err;

  auto two = clitest::run({"run", "-once", "-config-dir", tmp.path(), tmp.path(), tmp.path()});
  EXPECT_EQ(two.code, 1);
  EXPECT_TRUE(contains(two.err, "ostrel run: at most one directory")) << two.err;

  auto none = clitest::run({"run", "-once", "-config-dir", tmp.path()});
  EXPECT_EQ(none.code, 1);
  EXPECT_TRUE(contains(none.err, "no directory given and none configured\n  sign in through the control panel, or pass a directory"))
      << none.err;

  // A damaged configuration names no folder: what to do is about the file,
  // not a sign-in, whose save would refuse the file.
  storetest::WriteAll(tmp / "config.json", R"({"watchDir": )");
  auto damaged = clitest::run({"run", "-once", "-config-dir", tmp.path()});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_TRUE(contains(damaged.err, "no directory given, and the configuration names none: " + (tmp / "config.json") +
                                        " could not be read (config " + (tmp / "config.json") + ": "))
      << damaged.err;
  EXPECT_TRUE(contains(damaged.err, "): correct or remove it, then try again")) << damaged.err;
  EXPECT_FALSE(contains(damaged.err, "sign in through the control panel")) << damaged.err;
  std::filesystem::remove(tmp / "config.json");

  auto missing = clitest::run({"run", "-once", "-config-dir", tmp.path(), tmp / "nowhere"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(contains(missing.err, "directory not found")) << missing.err;
}

TEST(Run, OnceWithoutABackendWritesLocally) {
  RunFixture f;
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 3));
  f.opts.outDir = f.tmp / "out/nested";
  Outcome o = f.run();
  ASSERT_TRUE(o.status.has_value()) << o.status.error().Message();
  EXPECT_TRUE(contains(o.out, "nowhere to send yet, so documents are written locally only\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "  E1  3 lines  written locally\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "\n1 shipped this run\n")) << o.out;

  int xml = 0, html = 0;
  for (const auto& e : fs::directory_iterator(f.tmp / "out/nested")) {
    std::string name = e.path().filename().string();
    xml += name.starts_with("E1-") && name.ends_with(".xml");
    html += name.starts_with("E1-") && name.ends_with(".html");
  }
  EXPECT_EQ(xml, 1);
  EXPECT_EQ(html, 1);
  // The journal lies beside the output and remembers the set.
  auto q = queue::Open(f.tmp / "out/nested/ostrel-journal.json", base::RealClock()).queue;
  ASSERT_TRUE(q);
  EXPECT_EQ(q->Counts(), (std::map<queue::State, int>{{"shipped", 1}}));

  // A second run has nothing new to do.
  Outcome again = f.run();
  EXPECT_TRUE(contains(again.out, "resuming: map[shipped:1]\n")) << again.out;
  EXPECT_TRUE(contains(again.out, "\n0 shipped this run\n")) << again.out;
}

TEST(Run, OnceDeliversToTheBackend) {
  auth::SetServerOffset(base::Duration(0));
  fakebackend::FakeBackend fake;
  RunFixture f;
  f.signIn(fake);
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  f.opts.html = false;
  Outcome o = f.run();
  ASSERT_TRUE(o.status.has_value()) << o.status.error().Message();
  EXPECT_TRUE(contains(o.out, "ostrel ")) << o.out;
  EXPECT_TRUE(contains(o.out, "  shop shop-1\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "sending to " + fake.BaseUrl() + "\nfacility FAC-9\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "  E1  delivered (")) << o.out << o.err;
  EXPECT_TRUE(contains(o.out, "\n1 shipped this run\n")) << o.out;
  EXPECT_EQ(fake.Count("POST", "/v1/ingest/bms"), 1u);
  for (const auto& r : fake.Requests()) EXPECT_EQ(r.verdict, "") << r.method << " " << r.path;
  auto q = f.journal();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->Counts(), (std::map<queue::State, int>{{"shipped", 1}}));
  // Delivered documents leave the spool; the heartbeat names the folder
  // and, the run over, says that it stopped.
  EXPECT_TRUE(fs::is_empty(config::ServiceDir(f.configDir) + "/spool"));
  auto beat = status::Read(config::ServiceDir(f.configDir));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->Dir, f.exportDir);
  EXPECT_EQ(beat->State, "stopped");
}

// With a backend the upload options cannot apply: the run says so, and
// nothing goes to the upload address, whether or not this PC is signed in.
TEST(Run, UploadOptionsGivenWithABackendAreSaidNotToApply) {
  auth::SetServerOffset(base::Duration(0));
  for (bool signedIn : {true, false}) {
    SCOPED_TRACE(signedIn ? "signed in" : "not signed in");
    fakebackend::FakeBackend fake;
    RunFixture f;
    // The address as a log may show it: no password, no query.
    std::string shown = fake.BaseUrl();
    if (signedIn) {
      f.signIn(fake);
    } else {
      f.saveConfig([&](config::Config& c) {
        c.BackendURL = "http://ops:S3cretPW@" + fake.BaseUrl().substr(7) + "/?token=t0k3n";
      });
      shown = "http://xxxxx@" + fake.BaseUrl().substr(7) + "/?...";
    }
    ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
    f.opts.uf = {.url = fake.BaseUrl() + "/up/", .appendName = true, .insecure = true, .prefix = "shop"};
    Outcome o = f.run();
    ASSERT_TRUE(o.status.has_value()) << o.status.error().Message();
    EXPECT_TRUE(contains(o.err, "warning: the upload options do not apply: documents go to the backend " + shown +
                                    ", and nothing is uploaded elsewhere\n"))
        << o.err;
    EXPECT_FALSE(contains(o.err + o.out, "S3cretPW")) << o.err << o.out;
    EXPECT_EQ(fake.Count("PUT", "/up/"), 0u);
    for (const auto& r : fake.Requests()) EXPECT_NE(r.method, "PUT") << r.path;
    EXPECT_EQ(fake.Count("POST", "/v1/ingest/bms"), signedIn ? 1u : 0u);
    EXPECT_EQ(contains(o.out, "not signed in yet, so documents are converted and held; waiting for sign-in\n"),
              !signedIn)
        << o.out;
    EXPECT_FALSE(contains(o.out, "nowhere to send yet")) << o.out;
  }

  // An address of blanks is none: nothing to upload, and nothing to say.
  {
    fakebackend::FakeBackend fake;
    RunFixture f;
    f.signIn(fake);
    f.opts.uf = {.url = "   "};
    Outcome o = f.run();
    ASSERT_TRUE(o.status.has_value()) << o.status.error().Message();
    EXPECT_FALSE(contains(o.err, "upload options")) << o.err;
  }

  // Without a backend they apply, and nothing is said.
  fakebackend::FakeBackend fake;
  RunFixture f;
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  f.opts.html = false;
  f.opts.uf = {.url = fake.BaseUrl() + "/up/", .appendName = true, .insecure = true, .prefix = "shop"};
  Outcome o = f.run();
  ASSERT_TRUE(o.status.has_value()) << o.status.error().Message();
  EXPECT_FALSE(contains(o.err, "upload options")) << o.err;
  EXPECT_TRUE(contains(o.out, "  E1  2 lines  shipped\n")) << o.out << o.err;
}

// An empty configuration directory skips only what needs one: without it
// there is no sign-in to load, so documents are held as for a sign-in.
TEST(Run, AnEmptyConfigDirRunsWithoutASignIn) {
  fakebackend::FakeBackend fake;
  RunFixture f;
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  f.opts.configDir = "";
  f.opts.defaultBackend = fake.BaseUrl();
  f.opts.outDir = f.tmp / "out";
  // The log then lies below the working folder.
  fs::create_directories(f.tmp / "work");
  const fs::path was = fs::current_path();
  fs::current_path(f.tmp / "work");
  Outcome o = f.run();
  fs::current_path(was);
  ASSERT_TRUE(o.status.has_value()) << o.status.error().Message();
  EXPECT_TRUE(contains(o.err, "no configuration directory, so no sign-in to load.\n")) << o.err;
  EXPECT_TRUE(contains(o.out, "  E1  converted and held; waiting for sign-in\n")) << o.out;
  EXPECT_EQ(fake.Requests().size(), 0u);
}

// A damaged store is said as what it is, with what to do, and the run says
// what really happens to the documents: held for a sign-in, which the
// heartbeat asks for.
TEST(Run, DamagedStoresSayWhatIsDamaged) {
  struct Case {
    const char* what;
    std::function<void(RunFixture&)> damage;
    std::string said;
  } cases[] = {
      {"config.json cut short", [](RunFixture& f) { storetest::WriteAll(f.configDir + "/config.json", "{\"shopId\": \"sh"); },
       "config.json could not be read (see the warning above), so this PC's sign-in is unknown; sign in again from "
       "the control panel.\n"},
      {"hash-secret.bin of random bytes",
       [](RunFixture& f) { storetest::WriteAll(f.configDir + "/hash-secret.bin", std::string("\x13\x9a\x00\xff junk", 9)); },
       "the stored sign-in cannot be used: "},
      {"hash-secret.bin a folder", [](RunFixture& f) {
         fs::remove(f.configDir + "/hash-secret.bin");
         fs::create_directories(f.configDir + "/hash-secret.bin");
       },
       "the stored sign-in cannot be used: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakebackend::FakeBackend fake;
    RunFixture f;
    f.signIn(fake);
    f.opts.defaultBackend = fake.BaseUrl();
    c.damage(f);
    ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
    Outcome o = f.run();
    ASSERT_TRUE(o.status.has_value()) << o.status.error().Message();
    EXPECT_TRUE(contains(o.err, c.said)) << o.err;
    EXPECT_FALSE(contains(o.err, "not signed in yet")) << o.err;
    EXPECT_TRUE(contains(o.out, "not signed in yet, so documents are converted and held; waiting for sign-in\n"))
        << o.out;
    EXPECT_TRUE(contains(o.out, "  E1  converted and held; waiting for sign-in\n")) << o.out;
    auto beat = status::Read(config::ServiceDir(f.configDir));
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->SignIn, "needed");
    EXPECT_EQ(fake.Count("POST", "/v1/ingest/bms"), 0u);
  }
}

// A spool cap whose bytes do not fit a number is capped with a warning,
// never wrapped round to a small one that would refuse every document.
TEST(Run, AnAbsurdSpoolCapIsCappedWithAWarning) {
  fakebackend::FakeBackend fake;
  RunFixture f;
  f.saveConfig([&](config::Config& c) {
    c.BackendURL = fake.BaseUrl();
    c.SpoolMaxMB = 17592186044417;
  });
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  Outcome o = f.run();
  ASSERT_TRUE(o.status.has_value()) << o.status.error().Message();
  EXPECT_TRUE(contains(o.err, "warning: spoolMaxMb 17592186044417 in config.json is beyond any disk; the spool is "
                              "capped at 1073741824 MiB\n"))
      << o.err;
  EXPECT_FALSE(contains(o.err, "spool is full")) << o.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(config::ServiceDir(f.configDir) + "/spool"), {}), 1);
}

TEST(Run, OnceWithoutSignInHoldsTheDocument) {
  fakebackend::FakeBackend fake;
  RunFixture f;
  f.saveConfig([&](config::Config& c) { c.BackendURL = fake.BaseUrl(); });
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  f.opts.outDir = f.tmp / "out";
  Outcome o = f.run();
  ASSERT_TRUE(o.status.has_value()) << o.status.error().Message();
  EXPECT_TRUE(contains(o.err, "this PC is not signed in yet; open the control panel and sign in.\n"
                              "Estimates will be converted and queued in the meantime.\n"))
      << o.err;
  EXPECT_TRUE(contains(o.out, "not signed in yet, so documents are converted and held; waiting for sign-in\n"))
      << o.out;
  EXPECT_TRUE(contains(o.out, "  E1  converted and held; waiting for sign-in\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "\n0 shipped this run\n")) << o.out;
  EXPECT_EQ(fake.Requests().size(), 0u);
  auto q = queue::Open(f.tmp / "out/ostrel-journal.json", base::RealClock()).queue;
  ASSERT_TRUE(q);
  EXPECT_EQ(q->Counts(), (std::map<queue::State, int>{{"converted", 1}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(config::ServiceDir(f.configDir) + "/spool"), {}), 1);
  auto beat = status::Read(config::ServiceDir(f.configDir));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->SignIn, "needed");

  // Signed in, the next run delivers what waited in its first pass, and
  // counts it.
  ASSERT_TRUE(convtest::writeDistinctSet(f.exportDir, "E2", 2));
  Outcome first = f.run();  // E2 is only seen settling here, and held
  ASSERT_TRUE(contains(first.out, "  E2  converted and held; waiting for sign-in\n")) << first.out;
  f.signIn(fake);
  Outcome signedIn = f.run();
  EXPECT_EQ(fake.Count("POST", "/v1/ingest/bms"), 2u) << signedIn.out << signedIn.err;
  EXPECT_TRUE(contains(signedIn.out, "\n2 shipped this run\n")) << signedIn.out;
}

TEST(Run, RefusesToWriteIntoTheExportFolder) {
  RunFixture f;
#ifdef _WIN32
  // Wine makes no symbolic links; Windows spells one folder in more ways.
  const std::string other = base::ToUpper(f.exportDir);
#else
  fs::create_directory_symlink(f.exportDir, f.tmp / "export-link");
  const std::string other = f.tmp / "export-link";
#endif
  const std::string refusal = "refusing to write output into the watched directory " + f.exportDir;
  // A folder inside it is refused like the folder itself, also through the
  // link and before it exists.
  for (const std::string& out : {f.exportDir + "/.", other, f.exportDir + "/sub", other + "/sub/deeper"}) {
    f.opts.outDir = out;
    Outcome o = f.run();
    ASSERT_FALSE(o.status.has_value()) << out;
    EXPECT_EQ(o.status.error().Message(), refusal) << out;
  }
  f.opts.outDir.clear();
  f.opts.statePath = base::filepath::Join(other, "journal.json");
  Outcome o = f.run();
  ASSERT_FALSE(o.status.has_value());
  EXPECT_EQ(o.status.error().Message(), "refusing to keep the journal in the watched directory " + f.exportDir);
  EXPECT_FALSE(fs::exists(f.exportDir + "/journal.json"));
  f.opts.statePath = base::filepath::Join(f.exportDir, "sub", "journal.json");
  o = f.run();
  ASSERT_FALSE(o.status.has_value());
  EXPECT_EQ(o.status.error().Message(), "refusing to keep the journal in the watched directory " + f.exportDir);
  EXPECT_TRUE(fs::is_empty(f.exportDir));
  // A folder beside it whose name only begins like it is no part of it.
  f.opts.statePath.clear();
  f.opts.outDir = f.exportDir + "-copies";
  o = f.run();
  EXPECT_TRUE(o.status.has_value()) << o.status.error().Message();
  // The configuration folder is refused there before its service dir, log
  // or anything else is made in it.
  f.opts.outDir.clear();
  f.opts.statePath = f.tmp / "journal.json";
  f.opts.configDir = base::filepath::Join(other, "cfg");
  o = f.run();
  ASSERT_FALSE(o.status.has_value());
  EXPECT_EQ(o.status.error().Message(), "refusing to keep the configuration folder in the watched directory " + f.exportDir);
  EXPECT_TRUE(fs::is_empty(f.exportDir));
}

TEST(Run, IntervalComesFromConfigUnlessGiven) {
  RunFixture f;
  f.saveConfig([](config::Config& c) { c.Interval = config::Duration::Of(std::chrono::minutes(10)); });
  EXPECT_TRUE(contains(f.run().out, "(read-only), every 10m0s\n"));
  f.opts.interval = std::chrono::minutes(1);
  f.opts.intervalNotGiven = false;
  EXPECT_TRUE(contains(f.run().out, "(read-only), every 1m0s\n"));

  // A person writing 30 and 1 in config.json meant minutes, not the
  // nanoseconds a bare number is: refused, or the service would scan and
  // probe back to back.
  f.opts.intervalNotGiven = true;
  storetest::WriteAll(config::Path(f.configDir), R"({"interval": 30, "probeEvery": 1})");
  Outcome o = f.run();
  EXPECT_TRUE(contains(o.out, "(read-only), every 30m0s\n")) << o.out;
  EXPECT_TRUE(contains(o.err, "warning: \"interval\" 30ns in config.json is under a minute, which would run back to "
                              "back; using 30m0s\n"))
      << o.err;
  EXPECT_TRUE(contains(o.err, "warning: \"probeEvery\" 1ns in config.json is under a minute, which would run back "
                              "to back; using 5m0s\n"))
      << o.err;
}

TEST(WaitForWatchDir, WritesWaitingHeartbeatsUntilConfigNamesAFolder) {
  TempDir tmp;
  base::FakeClock clock(1777629600LL * 1000000000LL);
  std::optional<std::string> got;
  std::thread waiter([&] { got = waitForWatchDir(base::Context::Background(), tmp.path(), clock); });
  clock.AwaitTimers(1);
  auto beat = status::Read(config::ServiceDir(tmp.path()));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->State, "waiting");
  EXPECT_EQ(beat->Interval, std::chrono::seconds(60));
  EXPECT_EQ(beat->Dir, "");
  clock.Advance(std::chrono::seconds(5));  // nothing named yet: another heartbeat
  clock.AwaitTimers(1);
  EXPECT_EQ(status::Read(config::ServiceDir(tmp.path()))->At, base::Now(clock));
  config::Config c = config::Defaults();
  c.WatchDir = "/exports/ccc";
  ASSERT_TRUE(config::Save(c, tmp.path()).has_value());
  clock.Advance(std::chrono::seconds(5));
  waiter.join();
  EXPECT_EQ(got, "/exports/ccc");
}

// A configured folder that is not there (a share not mapped yet at boot) is
// waited for with heartbeats that say why, until it appears or the window
// names another one.
TEST(WaitForFolder, WaitsForAMissingFolderUntilItAppearsOrAnotherIsChosen) {
  for (bool chooseAnother : {false, true}) {
    SCOPED_TRACE(chooseAnother ? "another folder chosen" : "the folder appears");
    TempDir tmp;
    const std::string missing = tmp / "ems", other = tmp / "other";
    base::FakeClock clock(1777629600LL * 1000000000LL);
    std::ostringstream out;
    base::Result<std::optional<std::string>> got = std::optional<std::string>();
    std::thread waiter([&] { got = waitForFolder(base::Context::Background(), tmp.path(), missing, true, clock, out); });
    clock.AwaitTimers(1);
    auto beat = status::Read(config::ServiceDir(tmp.path()));
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->State, "waiting");
    EXPECT_EQ(beat->Dir, missing);
    EXPECT_EQ(beat->ScanError, "directory not found: " + missing);
    clock.Advance(std::chrono::seconds(5));  // still missing: another heartbeat
    clock.AwaitTimers(1);
    EXPECT_EQ(status::Read(config::ServiceDir(tmp.path()))->At, base::Now(clock));
    if (chooseAnother) {
      fs::create_directories(other);
      config::Config c = config::Defaults();
      c.WatchDir = other;
      ASSERT_TRUE(config::Save(c, tmp.path()).has_value());
    } else {
      fs::create_directories(missing);
    }
    clock.Advance(std::chrono::seconds(5));
    waiter.join();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, chooseAnother ? other : missing);
    // Said once, not every 5 seconds.
    EXPECT_EQ(out.str(), "waiting for the export folder: directory not found: " + missing +
                             "; looking again every 5s\nexport folder " + (chooseAnother ? other : missing) +
                             " is there now\n");
  }
}

TEST(Run, AServiceRunStartsOnceItsMissingFolderAppears) {
  RunFixture f;
  f.opts.once = false;
  fs::remove_all(f.exportDir);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::ostringstream out, err;
  base::Outcome st;
  std::thread t([&] { st = runAgent(ctx, f.opts, out, err); });
  auto state = [&] {
    auto beat = status::Read(config::ServiceDir(f.configDir));
    return beat ? beat->State : std::string();
  };
  EXPECT_TRUE(storetest::Eventually([&] { return state() == "waiting"; })) << state();
  fs::create_directories(f.exportDir);
  // The loop's first heartbeat says it runs.
  EXPECT_TRUE(storetest::Eventually([&] { return state() == "running"; })) << state();
  cancel();
  t.join();
  EXPECT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_TRUE(contains(out.str(), "export folder " + f.exportDir + " is there now\n")) << out.str();
}

// A file where the service dir belongs: no heartbeat can be written. That
// is said once, not every 5 seconds.
TEST(WaitForWatchDir, AHeartbeatThatCannotBeWrittenIsSaidOnce) {
  TempDir tmp;
  storetest::WriteAll(config::ServiceDir(tmp.path()), "in the way");
  base::FakeClock clock(1777629600LL * 1000000000LL);
  std::ostringstream err;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread waiter([&] { (void)waitForWatchDir(ctx, tmp.path(), clock, &err); });
  for (int i = 0; i < 3; i++) {
    clock.AwaitTimers(1);
    clock.Advance(std::chrono::seconds(5));
  }
  clock.AwaitTimers(1);
  cancel();
  waiter.join();
  const std::string said = err.str(), line = "could not write status for the window: ";
  const size_t first = said.find(line);
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(line, first + 1), std::string::npos) << said;
}

TEST(Run, AStopWhileWaitingForAFolderEndsQuietly) {
  RunFixture f;
  f.opts.once = false;
  f.opts.args.clear();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::ostringstream out, err;
  base::Outcome st;
  std::thread t([&] { st = runAgent(ctx, f.opts, out, err); });
  // The waiting heartbeat comes first; then the stop.
  for (int i = 0; i < 2000 && !status::Read(config::ServiceDir(f.configDir)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cancel();
  t.join();
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(contains(out.str(), "waiting for sign-in: open Halvern Torvik Connect to connect this PC\n"));
  EXPECT_FALSE(contains(out.str(), "signed in;"));
  auto beat = status::Read(config::ServiceDir(f.configDir));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->State, "stopped");
}

TEST(Run, ASignInWhileRunningDeliversWhatWasHeld) {
  auth::SetServerOffset(base::Duration(0));
  fakebackend::FakeBackend fake;
  RunFixture f;
  f.saveConfig([&](config::Config& c) { c.BackendURL = fake.BaseUrl(); });
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  base::FakeClock clock(base::RealClock().NowUnixNanos());
  f.opts.clock = &clock;
  f.opts.once = false;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::ostringstream out, err;
  base::Outcome st;
  std::thread t([&] { st = runAgent(ctx, f.opts, out, err); });
  clock.AwaitTimers(3);  // first pass done: the set is still settling
  clock.Advance(std::chrono::seconds(30));
  clock.AwaitTimers(3);  // second pass: converted and held
  f.signIn(fake);
  clock.Advance(std::chrono::seconds(30));  // the minute tick sees the sign-in
  for (int i = 0; i < 5000 && fake.Count("POST", "/v1/ingest/bms") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cancel();
  t.join();
  EXPECT_TRUE(st.has_value());
  EXPECT_EQ(fake.Count("POST", "/v1/ingest/bms"), 1u);
  EXPECT_TRUE(contains(out.str(), "  E1  converted and held; waiting for sign-in\n")) << out.str();
  EXPECT_TRUE(contains(out.str(), "picked up a new credential for shop shop-1\n")) << out.str();
  EXPECT_TRUE(contains(out.str(), "  E1  delivered (")) << out.str() << err.str();
  auto q = f.journal();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->Counts(), (std::map<queue::State, int>{{"shipped", 1}}));
}

// A renewal that moves the shop to another facility is kept: the next
// start stamps the renewed facility, not the one of the first sign-in.
TEST(Run, ARenewedFacilityOutlivesARestart) {
  auth::SetServerOffset(base::Duration(0));
  fakebackend::FakeBackend fake;  // renews with facility FAC-9
  RunFixture f;
  f.signIn(fake);
  f.saveConfig([](config::Config& c) {
    c.FacilityID = "FAC-OLD";
    c.ShopName = "Old Name";
    // Issued 80 days ago for 90 days: due for renewal.
    c.EnrolledAt = base::Now(base::RealClock()).Add(-std::chrono::hours(24 * 80));
    c.CredentialExpires = c.EnrolledAt->Add(std::chrono::hours(24 * 90));
  });
  f.opts.once = false;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::ostringstream out, err;
  base::Outcome st;
  std::thread t([&] { st = runAgent(ctx, f.opts, out, err); });
  // The upkeep before the first pass renews; its record is saved before
  // that pass's heartbeat.
  for (int i = 0; i < 20000 && !status::Read(config::ServiceDir(f.configDir)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cancel();
  t.join();
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  ASSERT_TRUE(contains(out.str(), "credential renewed; next expiry ")) << out.str() << err.str();
  ASSERT_TRUE(contains(out.str(), "stamping documents with facility FAC-9\n")) << out.str();
  config::Config saved = config::Load(f.configDir).config;
  EXPECT_EQ(saved.FacilityID, "FAC-9");
  EXPECT_EQ(saved.ShopName, "Main St Collision");

  f.opts.once = true;
  Outcome again = f.run();
  ASSERT_TRUE(again.status.has_value()) << again.status.error().Message();
  EXPECT_TRUE(contains(again.out, "facility FAC-9\n")) << again.out;
  EXPECT_FALSE(contains(again.out, "FAC-OLD")) << again.out;
}

TEST(AutoUpdateSwitch, FollowsConfigAndKeepsItsAnswerWhenUnreadable) {
  TempDir tmp;
  autoUpdateSwitch on(tmp.path(), true);
  EXPECT_TRUE(on());  // no config.json: the defaults say updates are on
  config::Config c = config::Defaults();
  c.NoAutoUpdate = true;
  ASSERT_TRUE(config::Save(c, tmp.path()).has_value());
  EXPECT_FALSE(on());
  storetest::WriteAll(tmp / "config.json", "{not json");
  EXPECT_FALSE(on());
}

TEST(DefaultStatePath, BesideOutputElseServiceDir) {
  EXPECT_EQ(defaultStatePath("/out", "/cfg"), base::filepath::Join("/out", "ostrel-journal.json"));
  EXPECT_EQ(defaultStatePath("", "/cfg"), base::filepath::Join("/cfg", "service", "journal.json"));
}

}  // namespace
}  // namespace agent
