/*
 * Tests of reading, writing, checking and changing the agent's configuration file, each in its own
 * temporary directory. Load reads config.json from a directory over the defaults and returns the
 * record with a status; a missing file is no error, while any unreadable file gives back exactly
 * Defaults() and an error naming the path. Save writes the keys in a fixed order and leaves out
 * empty optional ones, and Load reads that back to an equal record. Update reloads the file as it
 * is at that moment, applies one change and writes it back; it refuses to write over a file it
 * cannot read, and two writers at once keep each other's changes. Validate gathers every problem
 * into one error.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/path.h"
#include "storetest/env.h"
#include "storetest/temp_dir.h"
#include "storetest/unreadable.h"

namespace {

using namespace std::chrono;
using storetest::TempDir;

// Wraps a plain duration in the config's own type so the cases can assign Interval, ProbeEvery and
// the other duration fields.
config::Duration dur(base::Duration d) { return config::Duration::Of(d); }

// Keys are matched in any letter case and unknown keys are ignored. A zero, negative or missing
// interval keeps the 30-minute default. A bare number is read as nanoseconds, so 5000000000 gives
// 5s.
TEST(ConfigLoad, ReadsOverTheDefaults) {
  struct Case {
    const char* what;
    const char* file;
    base::Duration interval;
    std::string shopID;
  } cases[] = {
      {"keys in other cases", R"({"SHOPID":"shop-1","Interval":"5m","WATCHDIR":"C:\\EMS","unknown":1})", 5min, "shop-1"},
      {"zero interval", R"({"shopId":"s","interval":"0s"})", 30min, "s"},
      {"negative interval", R"({"shopId":"s","interval":"-5m"})", 30min, "s"},
      {"missing interval", R"({"shopId":"s"})", 30min, "s"},
      {"nanoseconds", R"({"shopId":"s","interval":5000000000})", 5s, "s"},
      {"null text leaves the default", R"({"shopId":null})", 30min, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    storetest::WriteAll(dir / "config.json", c.file);
    auto [cfg, st] = config::Load(dir.path());
    ASSERT_TRUE(st.has_value()) << c.what << ": " << st.error().Message();
    EXPECT_EQ(cfg.Interval.D(), c.interval) << c.what;
    EXPECT_EQ(cfg.ShopID, c.shopID) << c.what;
    // No case sets quiet or keep, so both must come out at their defaults.
    EXPECT_EQ(cfg.Quiet.D(), 2s) << c.what;
    EXPECT_EQ(cfg.Keep.D(), 720h) << c.what;
  }
}

// Any bad value fails the whole load rather than filling the record partly. A bare nanosecond
// count must be a whole JSON integer within range, so 1.5e9, 5000000000.0 and a 20-digit number
// are all refused.
TEST(ConfigLoad, AnUnreadableFileGivesFreshDefaultsAndAnError) {
  struct Case {
    const char* file;
    std::string cause;  // after "config PATH: "
  } cases[] = {
      {R"({"shopId":"s","interval":"30"})", R"("interval": duration "30": time: missing unit in duration "30")"},
      {R"({"shopId":"s","interval":null})", R"("interval": duration: want a string like "30m")"},
      {R"({"shopId":"s","quiet":true})", R"("quiet": duration: want a string like "30m")"},
      // Nanoseconds are a whole number written as one: no fraction, no exponent.
      {R"({"shopId":"s","interval":1.5e9})", R"("interval": duration: want a string like "30m")"},
      {R"({"shopId":"s","interval":5000000000.0})", R"("interval": duration: want a string like "30m")"},
      {R"({"shopId":"s","interval":99999999999999999999})", R"("interval": duration: want a string like "30m")"},
      {R"({"shopId":"s","keep":"1d"})", R"("keep": duration "1d": time: unknown unit "d" in duration "1d")"},
      {R"({"shopId":"s",)", "unexpected end of JSON input"},
      {R"({"shopId":"s","enrolledAt":"yesterday"})",
       R"("enrolledAt" must be a time such as "2026-05-01T10:00:00Z", not "yesterday")"},
      // A value of the wrong kind names its key and what it must be.
      {R"({"shopId":"s","spoolMaxMb":"abc"})", R"("spoolMaxMb" must be a whole number, not "abc")"},
      {R"({"shopId":7})", R"("shopId" must be text, not 7)"},
      {R"({"noAutoUpdate":"no"})", R"("noAutoUpdate" must be true or false, not "no")"},
      {R"(["shopId"])", "the document must be an object, not a list"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    storetest::WriteAll(dir / "config.json", c.file);
    auto [cfg, st] = config::Load(dir.path());
    ASSERT_FALSE(st.has_value()) << c.file;
    // A parse or value error reads "config PATH: cause", with the file's full path.
    EXPECT_EQ(st.error().Message(), "config " + (dir / "config.json") + ": " + c.cause);
    // Even when the earlier keys were read correctly, the record handed back is the plain
    // defaults.
    EXPECT_EQ(cfg, config::Defaults()) << c.file;
  }

  // A directory with no config.json is a successful load of the defaults.
  TempDir missing;
  auto none = config::Load(missing.path());
  EXPECT_TRUE(none.status.has_value());
  EXPECT_EQ(none.config, config::Defaults());

  TempDir odd;
  // A directory named config.json can be found but not read; that error has the different form
  // "config: read PATH: ...", checked as a prefix because the system's text follows.
  std::filesystem::create_directories(odd / "config.json");
  auto dirInstead = config::Load(odd.path());
  ASSERT_FALSE(dirInstead.status.has_value());
  EXPECT_EQ(dirInstead.status.error().Message().rfind("config: read " + (odd / "config.json") + ": ", 0), 0u)
      << dirInstead.status.error().Message();
}

// What a person is told about a configuration that could not be read: one
// another program holds for a moment is to be tried again, never corrected
// or removed.
TEST(ConfigLoad, AdviceTellsAHeldFileFromADamagedOne) {
  TempDir dir;
  storetest::WriteAll(dir / "config.json", "{");
  auto damaged = config::Load(dir.path());
  ASSERT_FALSE(damaged.status.has_value());
  // A file that exists but does not parse is reported as damaged.
  EXPECT_EQ(config::LoadAdvice(damaged.status.error()), "correct or remove it, then try again");
  const std::string held = "another program holds it (device or resource busy): try again in a moment";
#ifdef _WIN32
  storetest::WriteAll(dir / "config.json", "{}");
  // While holder exists, the file stays on disk but Load must fail, and the advice must say it is
  // held.
  storetest::Unreadable holder(dir / "config.json");
  ASSERT_TRUE(holder.ok());
  auto busy = config::Load(dir.path());
  ASSERT_FALSE(busy.status.has_value());
  EXPECT_EQ(config::LoadAdvice(busy.status.error()), held) << busy.status.error().Message();
#else
  // Without that holder, the same advice is checked on an error made from EBUSY on open, wrapped
  // under "config" the way Load wraps its own.
  EXPECT_EQ(config::LoadAdvice(base::Wrap(base::SysFail("open", dir / "config.json", EBUSY), "config")), held);
#endif
}

// A record with every identity and credential field filled, pointing at the given backend;
// migration, save and update tests compare against it.
config::Config signedIn(const std::string& backend) {
  config::Config c = config::Defaults();
  c.ShopID = "shop-1";
  c.ShopName = "Body Shop";
  c.WatchDir = "/ems";
  c.BackendURL = backend;
  c.AgentID = c.AgentToken = "tok";
  c.FacilityID = "fac";
  c.EnrolledAt = base::Time::Date(2026, 5, 1, 10, 0, 0, 0, base::Zone::UTC());
  c.CredentialExpires = base::Time::Date(2026, 8, 1, 10, 0, 0, 0, base::Zone::UTC());
  return c;
}

// The endpoint moves only when the backend equals the retired address exactly or with one trailing
// slash, with the host compared letter for letter, and only when the build's default is the
// standard address. A moved record keeps just its watch directory and gets the standard address
// over fresh defaults, so the shop identity and credentials are dropped.
TEST(ConfigMigration, MovesOnlyTheRetiredEndpointAndOnlyInAStandardBuild) {
  const std::string standard = "https://new.example.invalid", retired = "https://old.example.invalid";
  struct Case {
    std::string backend;
    std::string buildDefault;
    bool migrates;
  } cases[] = {
      {retired, standard, true},
      {retired + "/", standard, true},
      {retired + "//", standard, false},
      {retired + "/v1", standard, false},
      {"https://OLD.example.invalid", standard, false},
      {retired, "https://staging.example.invalid", false},
  };
  for (const Case& c : cases) {
    config::Config cfg = signedIn(c.backend);
    config::MigrateEndpoint(cfg, c.buildDefault, standard, retired);
    if (c.migrates) {
      config::Config want = config::Defaults();
      want.WatchDir = "/ems";
      want.BackendURL = standard;
      EXPECT_EQ(cfg, want) << c.backend;
    } else {
      // A record that is not moved must come out unchanged.
      EXPECT_EQ(cfg, signedIn(c.backend)) << c.backend;
    }
  }

  // Loading applies it with the build's own addresses and writes nothing.
  TempDir dir;
  // The saved record points at the build's own retired address with a slash, so Load must migrate
  // it in memory, clearing the token, while the bytes on disk stay as they were.
  ASSERT_TRUE(config::Save(signedIn(config::RetiredBackendURL() + "/"), dir.path()).has_value());
  std::string before = storetest::ReadAll(dir / "config.json");
  auto loaded = config::Load(dir.path());
  EXPECT_EQ(loaded.config.BackendURL, config::DefaultBackendURL());
  EXPECT_EQ(loaded.config.AgentToken, "");
  EXPECT_EQ(storetest::ReadAll(dir / "config.json"), before);
  // Both build addresses sit under the reserved .invalid domain, so no test run can reach a real
  // host.
  EXPECT_TRUE(config::DefaultBackendURL().ends_with(".invalid"));
  EXPECT_TRUE(config::RetiredBackendURL().ends_with(".invalid"));
}

TEST(ConfigSave, WritesKeysInOrderAndLeavesEmptyOnesOut) {
  TempDir dir;
  config::Config c;  // all empty
  // Save makes the missing parent directories. An empty record still writes shopId, watchDir and
  // the three durations as "0s"; every other key is left out.
  ASSERT_TRUE(config::Save(c, dir / "new/dir").has_value());
  EXPECT_EQ(storetest::ReadAll(dir / "new/dir/config.json"),
            "{\n"
            "  \"shopId\": \"\",\n"
            "  \"watchDir\": \"\",\n"
            "  \"interval\": \"0s\",\n"
            "  \"quiet\": \"0s\",\n"
            "  \"keep\": \"0s\"\n"
            "}\n");

  c = signedIn("https://b.example.invalid");
  c.SuggestedDir = "/sug";
  c.OutDir = "/out";
  c.DiagnosticsURL = "https://d.invalid/up";
  c.DiagnosticsEvery = dur(15min);
  c.ProbeEvery = dur(1500ms);
  c.SpoolMaxMB = 512;
  c.UpdateURL = "https://u.invalid";
  c.UpdateChannel = "beta";
  c.UpdateEvery = dur(2h);
  c.UpdateWindow = "01-05";
  c.NoAutoUpdate = true;
  // A quarter second and a fixed -4h offset check that fractions and the zone survive, giving
  // "2026-05-01T06:00:00.25-04:00".
  c.EnrolledAt = base::Time::Date(2026, 5, 1, 6, 0, 0, 250000000, base::Zone::Fixed("", -4 * 3600));
  ASSERT_TRUE(config::Save(c, dir.path()).has_value());
  // Durations are written in the form "15m0s" and "1.5s", and keys follow the fixed order, not the
  // order they were set.
  EXPECT_EQ(storetest::ReadAll(dir / "config.json"),
            R"({
  "shopId": "shop-1",
  "shopName": "Body Shop",
  "watchDir": "/ems",
  "suggestedDir": "/sug",
  "outDir": "/out",
  "backendUrl": "https://b.example.invalid",
  "diagnosticsUrl": "https://d.invalid/up",
  "diagnosticsEvery": "15m0s",
  "probeEvery": "1.5s",
  "spoolMaxMb": 512,
  "updateUrl": "https://u.invalid",
  "updateChannel": "beta",
  "updateEvery": "2h0m0s",
  "updateWindow": "01-05",
  "noAutoUpdate": true,
  "interval": "30m0s",
  "quiet": "2s",
  "keep": "720h0m0s",
  "enrolledAt": "2026-05-01T06:00:00.25-04:00",
  "agentId": "tok",
  "agentToken": "tok",
  "facilityId": "fac",
  "credentialExpires": "2026-08-01T10:00:00Z"
}
)");
  // Save leaves no temporary file behind in the directory.
  EXPECT_EQ(storetest::Temporaries(dir.path()), std::vector<std::string>{});
  auto back = config::Load(dir.path());
  ASSERT_TRUE(back.status.has_value());
  EXPECT_EQ(back.config, c);
  // Credential() takes its issue time from EnrolledAt and its expiry from CredentialExpires; an
  // empty record gives zero times for both.
  EXPECT_EQ(back.config.Credential().issued, *c.EnrolledAt);
  EXPECT_EQ(back.config.Credential().expires, *c.CredentialExpires);
  EXPECT_TRUE(config::Config{}.Credential().issued.IsZero());
  EXPECT_TRUE(config::Config{}.Credential().expires.IsZero());
}

// Problems come in the order shopId, watchDir, outDir, interval, and the message is
// "configuration:" followed by "\n  - " and each problem.
TEST(ConfigValidate, ListsEveryProblemInOrder) {
  struct Case {
    const char* what;
    config::Config cfg;
    std::vector<std::string> problems;
  };
  // Starts from a valid record, defaults with a shop id and watch directory, and applies one
  // change.
  auto with = [](auto change) {
    config::Config c = config::Defaults();
    c.ShopID = "shop-1";
    c.WatchDir = "/ems";
    change(c);
    return c;
  };
  // Whitespace alone, including a no-break space, counts as no shop id, but a leading space is not
  // trimmed and makes the id invalid. 64 characters pass and 65 fail, and ".ab" fails although "a"
  // followed by underscores passes.
  Case cases[] = {
      {"empty record",
       config::Config{},
       {"no shopId -- set it at install with -ShopId", "no watchDir -- run 'ostrel discover' to find it",
        "interval below one minute would hammer the share"}},
      {"good", with([](config::Config&) {}), {}},
      {"blank shop id", with([](config::Config& c) { c.ShopID = " \t\u00a0"; }),
       {"no shopId -- set it at install with -ShopId"}},
      {"untrimmed shop id", with([](config::Config& c) { c.ShopID = " shop"; }),
       {"shopId \" shop\" must be 2-64 characters of letters, digits, dot, dash or underscore"}},
      {"short shop id", with([](config::Config& c) { c.ShopID = "a"; }),
       {"shopId \"a\" must be 2-64 characters of letters, digits, dot, dash or underscore"}},
      {"shop id starting with a dot", with([](config::Config& c) { c.ShopID = ".ab"; }),
       {"shopId \".ab\" must be 2-64 characters of letters, digits, dot, dash or underscore"}},
      {"longest shop id", with([](config::Config& c) { c.ShopID = "a" + std::string(63, '_'); }), {}},
      {"too long shop id", with([](config::Config& c) { c.ShopID = std::string(65, 'a'); }),
       {"shopId \"" + std::string(65, 'a') + "\" must be 2-64 characters of letters, digits, dot, dash or underscore"}},
      {"out is watch", with([](config::Config& c) {
         // Two spellings of the same relative directory are taken as one folder; "/ems-out" beside
         // "/ems" is not.
         c.WatchDir = "ems/";
         c.OutDir = "./ems";
       }),
       {"outDir is the same as watchDir -- the agent never writes to the export directory"}},
      {"out beside watch", with([](config::Config& c) { c.OutDir = "/ems-out"; }), {}},
      {"interval 59s", with([](config::Config& c) { c.Interval = dur(59s); }),
       {"interval below one minute would hammer the share"}},
      {"interval 60s", with([](config::Config& c) { c.Interval = dur(60s); }), {}},
  };
  for (const Case& c : cases) {
    auto st = c.cfg.Validate();
    if (c.problems.empty()) {
      EXPECT_TRUE(st.has_value()) << c.what << ": " << st.error().Message();
      continue;
    }
    // Builds the one message Validate must give for this case's problems.
    std::string want = "configuration:";
    for (const auto& p : c.problems) want += "\n  - " + p;
    ASSERT_FALSE(st.has_value()) << c.what;
    EXPECT_EQ(st.error().Message(), want) << c.what;
  }
}

// An output folder that is a symbolic link to the watch folder is caught, so the check follows
// links. A folder that does not exist yet is accepted.
TEST(ConfigValidate, OutputFolderReachingTheExportFolderThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine makes no symbolic links";
#endif
  TempDir dir;
  std::filesystem::create_directory(dir / "ems");
  std::filesystem::create_directory_symlink(dir / "ems", dir / "out");
  config::Config c = config::Defaults();
  c.ShopID = "shop-1";
  c.WatchDir = dir / "ems";
  c.OutDir = dir / "out";
  auto st = c.Validate();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(),
            "configuration:\n  - outDir is the same as watchDir -- the agent never writes to the export directory");
  c.OutDir = dir / "out-to-be";  // not made yet: no problem
  EXPECT_TRUE(c.Validate().has_value());
}

TEST(ConfigDirs, SitInTheMachineWideProgramDataFolder) {
  {
#ifdef _WIN32  // a test's own folder; the service itself asks the system
    // On Windows the test points the service at its own folder through OSTREL_PROGRAMDATA;
    // elsewhere the ProgramData variable itself is used.
    storetest::ScopedEnv pd("OSTREL_PROGRAMDATA", "/srv/pd");
#else
    storetest::ScopedEnv pd("ProgramData", "/srv/pd");
#endif
    EXPECT_EQ(config::DefaultDir(), base::filepath::Join("/srv/pd", "ostrel"));
  }
#ifndef _WIN32  // Windows has a ProgramData folder of its own
  // With ProgramData unset, the fallback is /var/lib/ostrel.
  storetest::ScopedEnv none("ProgramData", nullptr);
  EXPECT_EQ(config::DefaultDir(), "/var/lib/ostrel");
#else
  // The known folder, whatever the variable ProgramData says.
  storetest::ScopedEnv elsewhere("ProgramData", "C:\\users\\Public");
  // A ProgramData variable naming another folder is ignored on Windows.
  EXPECT_EQ(config::DefaultDir(), "C:\\ProgramData\\ostrel");
#endif
  // The file and service directory are both joined under the given configuration directory.
  EXPECT_EQ(config::Path("/c"), base::filepath::Join("/c", "config.json"));
  EXPECT_EQ(config::ServiceDir("/c"), base::filepath::Join("/c", "service"));
}

}  // namespace

namespace {

// What an administrator and the service's renewal leave in the file.
config::Config writtenByOthers() {
  // The signed-in record plus keys that differ from the defaults, so a lost write shows up as a
  // difference.
  config::Config c = signedIn("https://b.example.invalid");
  c.DiagnosticsURL = "https://d.invalid/up";
  c.OutDir = "/out";
  c.SpoolMaxMB = 64;
  return c;
}

}  // namespace

TEST(ConfigUpdate, ChangesOnlyItsKeysOnTopOfTheFileAsItIsNow) {
  TempDir dir;
  // Loaded from the empty directory before the save, so it holds only defaults.
  config::Config stale = config::Load(dir.path()).config;  // a writer that loaded before the others wrote
  ASSERT_TRUE(config::Save(writtenByOthers(), dir.path()).has_value());

  // Because Update reloads the file first, its result keeps every key saved since, plus the new
  // interval; writing the stale record would lose them.
  auto written = config::Update(dir.path(), [](config::Config& c) { c.Interval = dur(60min); });
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  config::Config want = writtenByOthers();
  want.Interval = dur(60min);
  EXPECT_EQ(*written, want);
  EXPECT_EQ(config::Load(dir.path()).config, want);
  EXPECT_NE(stale, want);
  EXPECT_EQ(storetest::Temporaries(dir.path()), std::vector<std::string>{});

  // No file yet: the change goes on top of the defaults.
  TempDir fresh;
  // The directory does not exist yet; Update starts from the defaults and creates it.
  auto first = config::Update(fresh / "new", [](config::Config& c) { c.WatchDir = "/ems"; });
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  config::Config defaults = config::Defaults();
  defaults.WatchDir = "/ems";
  EXPECT_EQ(config::Load(fresh / "new").config, defaults);
}

TEST(ConfigUpdate, NeverWritesOverAFileItCannotRead) {
  TempDir dir;
  const std::string broken = R"({"shopId":"s","diagnosticsUrl":"https://d.invalid","interval":"30"})";
  storetest::WriteAll(dir / "config.json", broken);
  bool changed = false;
  // The invalid interval "30" makes the load fail, so the change must never run and the file's
  // bytes must stay the same.
  auto st = config::Update(dir.path(), [&](config::Config& c) {
    changed = true;
    c.Interval = dur(60min);
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(changed);
  EXPECT_EQ(st.error().Message().rfind("config " + (dir / "config.json") + ": ", 0), 0u) << st.error().Message();
  // The error keeps Load's "config PATH: " prefix and ends by saying nothing was written.
  EXPECT_TRUE(st.error().Message().ends_with("nothing was written over it")) << st.error().Message();
  EXPECT_EQ(storetest::ReadAll(dir / "config.json"), broken);
}

TEST(ConfigUpdate, WritersAtOnceKeepEachOthersKeys) {
  // Each writer counts its own key up from what the file holds; a change
  // made on top of a record another writer has since replaced would lose
  // counts.
  TempDir dir;
  ASSERT_TRUE(config::Save(config::Defaults(), dir.path()).has_value());
  constexpr int kRounds = 150;
  // With a member pointer the writer counts up that whole-number field; with null it counts in
  // ShopName as text, an empty name counting as 0.
  auto writer = [&](int64_t config::Config::*member) {
    for (int i = 0; i < kRounds; ++i) {
      auto st = config::Update(dir.path(), [&](config::Config& c) {
        if (member) {
          ++(c.*member);
        } else {
          c.ShopName = std::to_string(std::stoi(c.ShopName.empty() ? "0" : c.ShopName) + 1);
        }
      });
      ASSERT_TRUE(st.has_value()) << st.error().Message();
    }
  };
  std::thread a(writer, &config::Config::SpoolMaxMB);
  std::thread b(writer, nullptr);
  a.join();
  b.join();
  config::Config c = config::Load(dir.path()).config;
  // Each count reaches 150 only if every one of the 300 updates read the file after the other
  // writer's latest save.
  EXPECT_EQ(c.SpoolMaxMB, kRounds);
  EXPECT_EQ(c.ShopName, std::to_string(kRounds));
}
