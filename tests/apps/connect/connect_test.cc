#include "connect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/build_info.h"
#include "base/path.h"
#include "testing/fake_clock.h"
#include "config/config.h"
#include "ems/ems_sets.h"
#include "fakebackend/fake_backend.h"
#include "page.h"
#include "testing/fake_desktop_shell.h"
#include "testing/fake_tray.h"
#include "status/status.h"
#include "storetest/env.h"
#include "storetest/temp_dir.h"
#include "web/server.h"
#include "web/setup.h"

namespace window {
namespace {

// The fake backend dates its credentials by the real clock, so the fake
// clock starts at the present.
const int64_t kStart = [] {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() * 1'000'000'000LL;
}();

// One start of the program over the recording shell and tray.
struct Program {
  explicit Program(const storetest::TempDir& dir,
                   std::shared_ptr<platform::FakeDesktopShell::Session> session =
                       std::make_shared<platform::FakeDesktopShell::Session>())
      : shell(std::move(session)),
        deps{shell, tray, &clock, dir / "config", dir / "cache", dir / "tmp", out, err, false} {}

  void start(std::vector<std::string> args) {
    task = std::thread([this, args] { rc = Main(args, deps); });
  }
  // Waits for the window and its icon, then quits from the icon's menu.
  int closeFromMenu() {
    shell.AwaitRunning();
    tray.AwaitMenu(3);
    tray.Choose("Close window");
    task.join();
    return rc;
  }

  platform::FakeDesktopShell shell;
  platform::FakeTray tray;
  base::FakeClock clock{kStart};
  std::ostringstream out, err;
  Deps deps;
  std::thread task;
  int rc = -1;
};

// Signs this PC in through the panel's own sign-in, as the shop would in
// the window, so that "config.json" and the secret store hold a credential.
void signIn(const storetest::TempDir& dir) {
  fakebackend::FakeBackend fake;
  fake.AddUser("ann@shop.example", "pw");
  base::FakeClock clock(kStart);
  auto setup = web::NewSetup(dir / "config", "2026.10.08", fake.BaseUrl(), &clock);
  ASSERT_TRUE(setup) << setup.error().Message();
  (*setup)->SetFolderSearch([](const base::Context&) { return std::vector<discover::Candidate>{}; });
  auto st = (*setup)->SignIn(base::Context::Background(), "ann@shop.example", "pw", "");
  ASSERT_TRUE(st) << st.error().Message();
}

void setWatchDir(const storetest::TempDir& dir, const std::string& watchDir) {
  config::Config c = config::Load(dir / "config").config;
  c.WatchDir = watchDir;
  ASSERT_TRUE(config::Save(c, dir / "config"));
}

// A live heartbeat of the service saying what it knows of the sign-in and
// which folder it watches.
void writeHeartbeat(const storetest::TempDir& dir, const std::string& signIn, const std::string& folder = "",
                    const std::string& state = "running") {
  status::Status hb;
  hb.At = base::Time::FromUnix(kStart / 1'000'000'000);
  hb.State = state;
  hb.Interval = std::chrono::seconds(30);
  hb.SignIn = signIn;
  hb.Dir = folder;
  ASSERT_TRUE(status::Write(config::ServiceDir(dir / "config"), hb));
}

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { useDir(dir); }
  void TearDown() override {
    storetest::SetEnv("OSTREL_CONFIG_DIR", nullptr);
    storetest::SetEnv("OSTREL_MACHINE_KEY", nullptr);
  }
  // The panel settings file and the machine key of this test, kept out of
  // the real ones.
  static void useDir(const storetest::TempDir& d) {
    storetest::SetEnv("OSTREL_CONFIG_DIR", d / "settings");
    storetest::SetEnv("OSTREL_MACHINE_KEY", d / "machine.key");
  }

  storetest::TempDir dir;
};

TEST(TrayFlag, OnlyExactlyFirst) {
  EXPECT_TRUE(trayFlag({"-tray"}));
  EXPECT_TRUE(trayFlag({"-tray", "x"}));
  EXPECT_FALSE(trayFlag({}));
  EXPECT_FALSE(trayFlag({"x", "-tray"}));
  EXPECT_FALSE(trayFlag({"--tray"}));
}

TEST_F(ConnectTest, StartsHiddenOnlyWhenSetUpAndSignedIn) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool signedIn;
    std::string watchDir, heartbeat;
    bool hidden;
  } cases[] = {
      {"tray start, set up", {"-tray"}, true, "/exports", "", true},
      {"no flag", {}, true, "/exports", "", false},
      {"flag second", {"x", "-tray"}, true, "/exports", "", false},
      {"two dashes", {"--tray"}, true, "/exports", "", false},
      {"no folder", {"-tray"}, true, "", "", false},
      {"never signed in", {"-tray"}, false, "/exports", "", false},
      {"service refused the sign-in", {"-tray"}, true, "/exports", "revoked", false},
  };
  for (const auto& c : cases) {
    storetest::TempDir d;
    useDir(d);
    if (c.signedIn) signIn(d);
    setWatchDir(d, c.watchDir);
    if (!c.heartbeat.empty()) writeHeartbeat(d, c.heartbeat);
    Program p(d);
    p.start(c.args);
    EXPECT_EQ(p.closeFromMenu(), 0) << c.name << ": " << p.err.str();
    EXPECT_EQ(p.shell.Options().startHidden, c.hidden) << c.name;
    EXPECT_EQ(p.tray.Quits(), 1) << c.name;
  }
}

// Moves the fake clock a second at a time until done holds (at most a few
// minutes of fake time), giving the program's tasks a moment between steps.
template <class Pred>
bool advanceUntil(base::FakeClock& clock, Pred done) {
  for (int i = 0; i < 400 && !done(); i++) {
    clock.Advance(std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

TEST_F(ConnectTest, SigningInInTheWindowTurnsTheTooltipBack) {
  const std::string kSending = "Halvern Torvik Connect - sending estimates automatically";
  const std::string kSignIn = "Halvern Torvik Connect - sign in to start sending estimates";
  fakebackend::FakeBackend fake;
  fake.AddUser("ann@shop.example", "pw");
  writeHeartbeat(dir, "", "/exports");  // a live service, waiting for a sign-in
  Program p(dir);
  p.start({});
  p.shell.AwaitRunning();
  p.tray.AwaitMenu(3);
  auto tooltips = [&] { return p.tray.Tooltips(); };
  ASSERT_TRUE(advanceUntil(p.clock, [&] { return tooltips().back() == kSignIn; })) << tooltips().back();

  // The page signs in through the web view's in-process requests.
  platform::PageResponse res;
  p.shell.Options().page({"POST",
                          "ostrel://ostrel.localhost/api/signin",
                          {{"Content-Type", "application/json"}, {"Origin", "ostrel://ostrel.localhost"}},
                          "{\"email\":\"ann@shop.example\",\"password\":\"pw\",\"backend\":\"" + fake.BaseUrl() + "\"}"},
                         res);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(advanceUntil(p.clock, [&] { return tooltips().back() == kSending; })) << tooltips().back();
  EXPECT_EQ(p.closeFromMenu(), 0);
}

// A service that waits for an export folder sends nothing, and the icon
// says so, as the page does.
TEST_F(ConnectTest, TheTooltipSaysTheServiceWaitsForAFolder) {
  const std::string kNoFolder = "Halvern Torvik Connect - choose the export folder: estimates are not being sent";
  signIn(dir);
  writeHeartbeat(dir, "", "", "waiting");
  Program p(dir);
  p.start({});
  p.shell.AwaitRunning();
  p.tray.AwaitMenu(3);
  EXPECT_TRUE(advanceUntil(p.clock, [&] { return p.tray.Tooltips().back() == kNoFolder; }))
      << ::testing::PrintToString(p.tray.Tooltips());
  EXPECT_EQ(p.closeFromMenu(), 0);
}

// A folder the service cannot read: the icon says so, and the service's own
// words go to the log once, not to the person at the PC.
TEST_F(ConnectTest, TheServicesWordsOnAnUnreadableFolderGoToTheLog) {
  signIn(dir);
  status::Status hb;
  hb.At = base::Time::FromUnix(kStart / 1'000'000'000);
  hb.State = "running";
  hb.Interval = std::chrono::seconds(30);
  hb.Dir = "/exports";
  hb.ScanError = "open /exports: permission denied";
  ASSERT_TRUE(status::Write(config::ServiceDir(dir / "config"), hb));
  Program p(dir);
  p.start({});
  p.shell.AwaitRunning();
  p.tray.AwaitMenu(3);
  const std::string kUnreadable =
      "Halvern Torvik Connect - the export folder cannot be read: estimates are not being sent";
  EXPECT_TRUE(advanceUntil(p.clock, [&] { return p.tray.Tooltips().back() == kUnreadable; }))
      << ::testing::PrintToString(p.tray.Tooltips());
  advanceUntil(p.clock, [] { return false; });  // more passes, the same words
  EXPECT_EQ(p.closeFromMenu(), 0);
  const std::string line = "the service cannot read its export folder: open /exports: permission denied\n";
  const std::string logged = p.err.str();
  EXPECT_NE(logged.find(line), std::string::npos) << logged;
  EXPECT_EQ(logged.find(line), logged.rfind(line)) << "logged more than once: " << logged;
}

// "Download a support file" in the window describes the folder the service
// watches now, with its sets, not the folder the window started with.
TEST_F(ConnectTest, TheSupportReportDescribesTheServicesFolder) {
  const std::string started = emstest::freshDir("window-started");
  const std::string current = emstest::freshDir("service-current");
  emstest::writeEstimate(current, "EST1");
  setWatchDir(dir, started);
  writeHeartbeat(dir, "", current);
  Program p(dir);
  p.start({});
  p.shell.AwaitRunning();

  platform::PageResponse res;
  std::atomic<bool> answered{false};
  std::thread ask([&] {
    p.shell.Options().page({"GET", "ostrel://ostrel.localhost/report?inline=1", {}, ""}, res);
    answered = true;
  });
  // The report looks at the folder twice, the quiet period apart.
  EXPECT_TRUE(advanceUntil(p.clock, [&] { return answered.load(); }));
  ask.join();
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find(current), std::string::npos) << res.body;
  EXPECT_EQ(res.body.find(started), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("forming 1 transaction set(s)"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("content hash"), std::string::npos) << "the settled set is read: " << res.body;
  EXPECT_EQ(p.closeFromMenu(), 0);
}

TEST_F(ConnectTest, WindowOptions) {
  Program p(dir);
  p.start({});
  p.shell.AwaitRunning();
  platform::WindowOptions o = p.shell.Options();
  EXPECT_EQ(o.title, "Halvern Torvik Connect");
  EXPECT_EQ(o.width, 1120);
  EXPECT_EQ(o.height, 780);
  EXPECT_EQ(o.minWidth, 640);
  EXPECT_EQ(o.minHeight, 480);
  EXPECT_TRUE(o.hideOnClose);
  EXPECT_TRUE(o.dark);
  EXPECT_EQ(o.background.r, 10);
  EXPECT_EQ(o.background.g, 10);
  EXPECT_EQ(o.background.b, 11);
  EXPECT_EQ(o.background.a, 255);
  EXPECT_EQ(o.dataDir, base::filepath::Join(dir / "cache", "Halvern Torvik Connect", "webview"));
  EXPECT_TRUE(o.instanceId.ends_with(".halvern-torvik-connect")) << o.instanceId;
  EXPECT_EQ(o.host, "ostrel.localhost");
  EXPECT_EQ(o.icon.substr(0, 4), std::string("\0\0\1\0", 4)) << "an ICO file";
  EXPECT_EQ(p.closeFromMenu(), 0);
  EXPECT_EQ(p.out.str(), "Halvern Torvik Connect " + std::string(base::BuildVersion()) + " starting\n");
}

TEST_F(ConnectTest, SecondStartShowsTheFirstAndEnds) {
  signIn(dir);
  setWatchDir(dir, "/exports");
  auto session = std::make_shared<platform::FakeDesktopShell::Session>();
  Program first(dir, session);
  first.start({"-tray"});
  first.shell.AwaitRunning();
  first.tray.AwaitMenu(3);
  EXPECT_FALSE(first.shell.Visible());

  Program second(dir, session);
  second.start({"-tray"});
  second.task.join();
  EXPECT_EQ(second.rc, 0);
  EXPECT_FALSE(second.tray.Ready());
  EXPECT_TRUE(first.shell.Visible());
  auto calls = first.shell.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "show"), calls.end());

  first.tray.Choose("Close window");
  first.task.join();
  EXPECT_EQ(first.rc, 0);
}

TEST_F(ConnectTest, ShellFailureIsFatal) {
  Program p(dir);
  p.shell.SetRunError("cannot open the display");
  p.start({});
  p.task.join();
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.err.str(), "Halvern Torvik Connect: cannot open the display\n");
}

TEST_F(ConnectTest, OutputGoesToWindowLog) {
  // The capture takes the process's own standard output, so the program
  // prints there in this test.
  Program p(dir);
  Deps d{p.shell, p.tray, &p.clock, dir / "config", dir / "cache", dir / "tmp", std::cout, std::cerr, true};
  p.task = std::thread([&] { p.rc = Main({}, d); });
  EXPECT_EQ(p.closeFromMenu(), 0);
  std::string log = storetest::ReadAll(base::filepath::Join(dir / "cache", "Halvern Torvik Connect", "logs", "window.log"));
  EXPECT_NE(log.find("  Halvern Torvik Connect " + std::string(base::BuildVersion()) + " starting\n"), std::string::npos)
      << log;
}

TEST_F(ConnectTest, RunsWithoutALog) {
  // A file where the cache folder should be: no log folder can be made.
  { std::ofstream(dir / "cache") << "x"; }
  Program p(dir);
  p.deps.capture = true;
  p.start({});
  EXPECT_EQ(p.closeFromMenu(), 0);
}

TEST_F(ConnectTest, SaysWhySignInIsUnavailable) {
  // A file where the configuration directory should be: the secret store
  // cannot be opened there.
  { std::ofstream(dir / "config") << "x"; }
  Program p(dir);
  p.start({});
  EXPECT_EQ(p.closeFromMenu(), 0);
  EXPECT_NE(p.err.str().find("sign-in unavailable: secret store: "), std::string::npos) << p.err.str();
}

TEST(PageRequest, SplitsTheAddress) {
  platform::PageRequest in{"POST", "ostrel://ostrel.localhost/api/re%73end?stem=AB%2012&x=1+2&flag", {{"Origin", "o"}},
                           "{}"};
  web::Request r = pageRequest(in, base::Context::Background());
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/resend");
  EXPECT_EQ(r.query, (web::Pairs{{"stem", "AB 12"}, {"x", "1 2"}, {"flag", ""}}));
  EXPECT_EQ(r.Header("origin"), "o");
  EXPECT_EQ(r.body, "{}");
  EXPECT_TRUE(r.remoteAddr.empty());

  EXPECT_EQ(pageRequest({"", "ostrel://ostrel.localhost"}, base::Context::Background()).path, "/");
  EXPECT_EQ(pageRequest({"GET", "not a url\x01"}, base::Context::Background()).path, "/");
}

TEST(PageHandler, ThePanelAnswersTheWebViewInProcess) {
  storetest::TempDir dir;
  auto srv = web::New({.Addr = "127.0.0.1:0", .Observer = true, .ConfigDir = dir.path()});
  ASSERT_TRUE(srv) << srv.error().Message();
  platform::PageHandler h = pageHandler((*srv)->Handler(), base::Context::Background());

  platform::PageResponse page;
  h({"GET", "ostrel://ostrel.localhost/"}, page);
  EXPECT_EQ(page.status, 200);
  bool noStore = false;
  for (const auto& [k, v] : page.headers) noStore |= k == "Cache-Control" && v == "no-store";
  EXPECT_TRUE(noStore);

  // The page's own origin may act; another site may not.
  platform::PageResponse own, foreign;
  h({"POST", "ostrel://ostrel.localhost/api/stop", {{"Origin", "ostrel://ostrel.localhost"}}}, own);
  h({"POST", "ostrel://ostrel.localhost/api/stop", {{"Origin", "https://example.com"}}}, foreign);
  EXPECT_NE(own.status, 403) << own.body;
  EXPECT_EQ(foreign.status, 403);
}

}  // namespace
}  // namespace window
