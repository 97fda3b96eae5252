// The page in a real browser against an observer-mode panel: the sign-in
// screen, then the service's work from its heartbeat and journal.
//
// The panel's fake clock, the fake backend's clock and the page's own clock
// all stand at one instant of the test's choosing, on the shop's local date
// in the zone the panel counts by (the programs' own local zone), so that
// "today" and "50 min ago" mean the same at any hour and in any zone.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "browser.h"
#include "ems/ems_sets.h"
#include "fakebackend/fake_backend.h"
#include "platform/local_zone.h"
#include "queue/queue.h"
#include "secret/store.h"
#include "storetest/env.h"
#include "web/live_panel.h"

namespace {

using namespace std::chrono;
using web::paneltest::json;
using web::paneltest::num;
using web::paneltest::PanelTest;

constexpr const char* kEmail = "ann@shop.example";
constexpr const char* kPassword = "s3cret pass";

// The instant of a local wall time on the present's local date, days
// added, in the zone in force (TZ, else the machine's setting).
int64_t localNanos(int days, int hour, int minute) {
  platform::UseLocalZone();
  const base::Time today = base::Now(base::RealClock());
  return base::Time::Date(today.Year(), today.Month(), today.Day() + days, hour, minute, 0, 0, base::Zone::Local())
      .UnixNano();
}

// Keeps a file from being replaced while it lives, as a backup program or
// a virus scanner may hold it: on Windows it is held open without sharing
// its deletion, on Linux it is made immutable (which binds root too), or,
// for a user who may not set that flag, its folder is made read-only.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) {
#ifdef _WIN32
    h_ = CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                     OPEN_EXISTING, 0, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) why_ = "CreateFileW failed: " + std::to_string(GetLastError());
#else
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0 && setImmutable(true)) return;
    const int err = errno;
    if (fd_ >= 0 && geteuid() != 0) {
      folder_ = std::filesystem::path(path).parent_path();
      std::error_code ec;
      std::filesystem::permissions(folder_, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove,
                                   ec);
      if (!ec) return;
      folder_.clear();
    }
    why_ = std::string("cannot make it immutable: ") + strerror(err);
#endif
  }
  ~HeldFile() {
#ifdef _WIN32
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
#else
    if (fd_ >= 0) {
      if (folder_.empty()) {
        setImmutable(false);
      } else {
        std::error_code ec;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                     ec);
      }
      ::close(fd_);
    }
#endif
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // Empty when the file is held.
  const std::string& why() const { return why_; }

 private:
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#else
  bool setImmutable(bool on) {
    int flags = 0;
    if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  int fd_ = -1;
  std::filesystem::path folder_;  // made read-only in place of the flag
#endif
  std::string why_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class ObserverPanel : public PanelTest {
 protected:
  explicit ObserverPanel(int64_t startNanos) : PanelTest(startNanos) {}

  void SetUp() override {
    std::string why;
    browser = pagetest::Shared(&why);
    if (!browser) GTEST_SKIP() << "no headless browser: " << why;
    fake.AddUser(kEmail, kPassword);
    // The backend dates credentials and checks signatures by its clock.
    fake.SetSkew(duration_cast<seconds>(base::Now(clock).Sub(base::Now(base::RealClock()))));
    syncPageClock();
  }
  void TearDown() override {
    if (browser) {
      (void)browser->UseRealClock();
      (void)browser->Go("about:blank");
    }
    end();
  }

  // The page's clock to the panel's.
  void syncPageClock() { ASSERT_TRUE(browser->SetClock(base::Now(clock).UnixMilli())); }

  void open() {
    setup = makeSetup(fake.BaseUrl());
    serve({.Observer = true}, setup);
    url = "http://" + srv->Listener() + "/";
  }

  // Journal entries as the service makes them, last changed age ago.
  void journal(base::Duration age, const std::function<void(queue::Queue&)>& fill) {
    std::filesystem::create_directories(serviceDir());
    base::FakeClock at{base::Now(clock).Add(-age).UnixNano()};
    auto q = queue::Open(serviceDir() + "/journal.json", at);
    ASSERT_TRUE(q.queue);
    fill(*q.queue);
    ASSERT_TRUE(q.queue->Save().has_value());
  }
  void shipped(const std::string& stem, base::Duration age) {
    journal(age, [&](queue::Queue& q) {
      q.Note("h-" + stem, stem, "C", 0, "v");
      q.Describe("h-" + stem, "2019 Honda Civic");
      q.Advance("h-" + stem, queue::kShipped);
    });
  }

  void signInOnPage() {
    browser->Run(std::string("document.getElementById('si-email').value = '  ") + kEmail +
                 " '; document.getElementById('si-pass').value = '" + kPassword +
                 "'; document.getElementById('si-go').click();");
  }

  // Waits until the page has drawn the status screen from a reply the panel
  // gave after this call. The screen shows before its first reply has come
  // (empty until then), and the drawing under way may still come from an
  // older reply, so two drawings after a drawn one are awaited.
  void nextSnapshot() {
    for (int drawing = 0; drawing < 2; ++drawing) {
      ASSERT_TRUE(browser->WaitFor("document.getElementById('main').firstChild", 10000))
          << "the status screen was never drawn: " << text("main");
      ASSERT_TRUE(browser->Run("window.__old = document.getElementById('main').firstChild;"));
      ASSERT_TRUE(browser->WaitFor("window.__old && !window.__old.isConnected", 10000))
          << "no reply drawn in 10 s: " << text("main");
    }
  }

  bool shows(const std::string& id) {
    return browser->Text("return String(document.getElementById('" + id + "').hidden);") == "false";
  }
  std::string text(const std::string& id) {
    return browser->Text("const e = document.getElementById('" + id + "'); return e ? e.innerText : '';");
  }
  std::string rowText(const std::string& stem) {
    return browser->Text("const r = document.querySelector('#rows .row[data-stem=\"" + stem +
                         "\"]'); return r ? r.innerText : '';");
  }

  void signInByApi() {
    ASSERT_TRUE(post("/api/signin", std::string("{\"email\":\"") + kEmail + "\",\"password\":\"" + kPassword + "\"}"));
    ASSERT_TRUE(setup->Connected());
  }
  // A signed-in panel beside a live service.
  void openSignedIn() {
    open();
    signInByApi();
    beat({.State = "running", .Dir = "/exports/ems"});
  }
  bool rowsShown(int n) {
    return browser->WaitFor("document.querySelectorAll('#rows .row[data-stem]').length == " + std::to_string(n));
  }

  pagetest::Browser* browser = nullptr;
  fakebackend::FakeBackend fake;
  std::shared_ptr<web::Setup> setup;
  std::string url;
};

// Noon on the shop's date: deliveries of the hours before are today's.
class ObserverPage : public ObserverPanel {
 protected:
  ObserverPage() : ObserverPanel(localNanos(0, 12, 0)) {}
};

TEST_F(ObserverPage, SignInLeadsToTheServiceWorkWithPillBannerTimesAndGuidance) {
  open();
  beat({.State = "running", .Dir = "/exports/ems", .ScanError = "open /exports/ems: permission denied"});
  shipped("EST50", minutes(50));
  shipped("EST2H", hours(2));
  shipped("EST30H", hours(30));
  journal(minutes(1), [](queue::Queue& q) {
    q.Note("h-f", "FAILED1", "C", 0, "v");
    q.Fail("h-f", base::Error("backend said 503"), false);
  });
  ASSERT_TRUE(browser->Go(url));

  // A first sign-in: the form, no reason; both fields are required.
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('signin').hidden"));
  EXPECT_FALSE(shows("status"));
  EXPECT_FALSE(shows("si-reason"));
  EXPECT_FALSE(shows("si-backend-row")) << "the setup names its backend";
  browser->Run("document.getElementById('si-go').click();");
  EXPECT_TRUE(browser->WaitFor("!document.getElementById('si-err').hidden"));

  signInOnPage();
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('status').hidden", 15000)) << text("signin");
  EXPECT_EQ(browser->Text("return document.getElementById('si-pass').value;"), "") << "the password is not kept";
  ASSERT_TRUE(rowsShown(4)) << text("rows");
  EXPECT_EQ(text("shop"), "Main St Collision");

  // A failed row and a scan error: the pill names the folder, the banner
  // the backend.
  EXPECT_EQ(text("pill"), "Folder unreadable");
  EXPECT_NE(text("main").find("permission denied"), std::string::npos) << text("main");
  EXPECT_NE(text("banner").find("cannot be reached"), std::string::npos) << text("banner");

  EXPECT_NE(rowText("EST50").find("50 min ago"), std::string::npos) << rowText("EST50");
  EXPECT_NE(rowText("EST2H").find("2 h ago"), std::string::npos) << rowText("EST2H");
  std::string date = browser->Text("return new Date(Date.now() - 30 * 3600e3).toLocaleDateString();");
  EXPECT_NE(rowText("EST30H").find(date), std::string::npos) << rowText("EST30H");
  EXPECT_NE(rowText("EST50").find("2019 Honda Civic"), std::string::npos);
  EXPECT_NE(rowText("FAILED1").find("retrying"), std::string::npos) << rowText("FAILED1");
  EXPECT_EQ(text("t-today"), "2");

  // A held estimate: first in the list, and the banner and its details
  // carry the different-shop guidance.
  journal(seconds(1), [](queue::Queue& q) {
    q.Note("h-h", "HELD1", "C", 0, "v");
    q.Fail("h-h", base::Error("backend refused: shop_mismatch"), true);
  });
  ASSERT_TRUE(browser->WaitFor("document.getElementById('banner').innerText.includes('different shop')"))
      << text("banner");
  EXPECT_NE(text("banner").find("HELD1"), std::string::npos);
  EXPECT_EQ(browser->Text("return [...document.querySelectorAll('#rows .row[data-stem]')].map(r => "
                          "r.dataset.stem).slice(0, 2).join(' ');"),
            "HELD1 FAILED1");
  browser->Run("document.querySelector('#rows .row[data-stem=\"HELD1\"]').click();");
  ASSERT_TRUE(browser->WaitFor("document.querySelector('#rows .det')"));
  std::string det = browser->Text("return document.querySelector('#rows .det').innerText;");
  EXPECT_NE(det.find("different shop"), std::string::npos) << det;
  EXPECT_NE(det.find("backend refused: shop_mismatch"), std::string::npos) << det;
}

TEST_F(ObserverPage, ResendShowsTheAskedLineUntilANewerOutcomeArrives) {
  openSignedIn();
  shipped("EST7", minutes(3));
  ASSERT_TRUE(browser->Go(url));
  ASSERT_TRUE(browser->WaitFor("document.querySelector('#rows .row[data-stem=\"EST7\"]')")) << text("status");
  EXPECT_EQ(text("pill"), "Running");

  browser->Run("document.querySelector('#rows .row[data-stem=\"EST7\"]').click();");
  ASSERT_TRUE(browser->WaitFor("document.querySelector('[data-act=resend]')"));
  browser->Run("document.querySelector('[data-act=resend]').click();");
  ASSERT_TRUE(browser->WaitFor("document.querySelector('.resend').innerText.includes('Asked')")) << text("rows");
  EXPECT_EQ(browser->Text("return String(document.querySelector('[data-act=resend]').disabled);"), "true");

  // An outcome older than the request leaves the asked line; a newer one
  // replaces it.
  status::Status s{.State = "running", .Dir = "/exports/ems"};
  s.Resends["EST7"] = {.Result = "an older outcome", .At = base::Now(clock).Add(-minutes(1))};
  beat(s);
  nextSnapshot();
  EXPECT_NE(text("rows").find("Asked"), std::string::npos) << text("rows");
  EXPECT_EQ(text("rows").find("an older outcome"), std::string::npos);

  s.Resends["EST7"] = {.Result = "sent 1 document again", .At = base::Now(clock).Add(seconds(30))};
  beat(s);
  ASSERT_TRUE(browser->WaitFor("document.querySelector('.resend').innerText.includes('sent 1 document again')"))
      << text("rows");
  EXPECT_EQ(browser->Text("return String(document.querySelector('[data-act=resend]').disabled);"), "false");
}

TEST_F(ObserverPage, ARevokedSignInAsksAgainAndASignInOnThePageEndsIt) {
  open();
  signInByApi();
  std::string first = setup->Credential()->Token;
  beat({.State = "running", .Dir = "/exports/ems", .SignIn = "revoked", .SignInToken = first, .Waiting = 3});
  ASSERT_TRUE(browser->Go(url));

  ASSERT_TRUE(browser->WaitFor("!document.getElementById('signin').hidden"));
  std::string reason = text("si-reason");
  EXPECT_NE(reason.find("no longer accepts"), std::string::npos) << reason;
  EXPECT_NE(reason.find("3 estimates are waiting"), std::string::npos) << reason;

  // The heartbeat still speaks of the first sign-in; the page returns to
  // the status screen at once and stays there.
  signInOnPage();
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('status').hidden", 15000)) << text("signin");
  EXPECT_NE(setup->Credential()->Token, first);
  nextSnapshot();
  EXPECT_TRUE(shows("status"));
  EXPECT_FALSE(shows("signin"));
}

TEST_F(ObserverPage, AFailedSaveLeavesTheDrawerShowingWhatConfigHoldsWithTheErrorUntilTheNextAction) {
  openSignedIn();
  ASSERT_TRUE(browser->Go(url + "#settings"));
  ASSERT_TRUE(browser->WaitFor("document.querySelector('.seg .on')")) << text("drawer");
  const std::string marked = "return document.querySelector('.seg .on').dataset.min;";
  const std::string updates = "return String(document.querySelector('[data-act=update]').checked);";
  // The drawer's controls are rebuilt from every settings reply; the old
  // ones gone means the page has drawn the reply to a change.
  auto choose = [&](const std::string& click) {
    browser->Run("window.__old = document.querySelector('#d-settings .seg'); " + click);
    return browser->WaitFor("window.__old && !window.__old.isConnected", 10000);
  };
  auto onDisk = [&] { return config::Load(cfgDir).config; };

  ASSERT_TRUE(choose("document.querySelector('[data-min=\"15\"]').click();"));
  EXPECT_EQ(browser->Text(marked), "15");
  ASSERT_EQ(onDisk().Interval.D(), minutes(15));

  {
    HeldFile held(config::Path(cfgDir));
    ASSERT_EQ(held.why(), "") << config::Path(cfgDir);
    const std::string before = readFile(config::Path(cfgDir));
    ASSERT_TRUE(choose("document.querySelector('[data-min=\"60\"]').click();"));
    std::string err = text("d-serr");
    EXPECT_NE(err.find("could not be saved"), std::string::npos) << err;
    EXPECT_EQ(err.find("config.json.tmp"), std::string::npos) << "the system's words stay in the log: " << err;
    EXPECT_EQ(browser->Text(marked), "15") << "the drawer marks what config.json holds";
    EXPECT_EQ(readFile(config::Path(cfgDir)), before);
    EXPECT_EQ(setup->Config().Interval.D(), minutes(15)) << "the panel keeps no value it could not save";
    EXPECT_EQ(num(json(get("/api/settings")), "everyMinutes"), 15);
    browser->ShotIfAsked("settings-save-failed");

    // The switch the user flipped goes back to what is saved.
    ASSERT_TRUE(choose("document.querySelector('[data-act=update]').click();"));
    EXPECT_EQ(browser->Text(updates), "true");
    EXPECT_FALSE(setup->Config().NoAutoUpdate);
    EXPECT_NE(text("d-serr").find("could not be saved"), std::string::npos);

    // The error outlives the page's next readings.
    nextSnapshot();
    EXPECT_TRUE(shows("d-serr")) << "the error stays until the next action";
    EXPECT_EQ(readFile(config::Path(cfgDir)), before);
  }

  // The next action clears it.
  ASSERT_TRUE(choose("document.querySelector('[data-min=\"60\"]').click();"));
  EXPECT_FALSE(shows("d-serr")) << text("d-serr");
  EXPECT_EQ(browser->Text(marked), "60");
  EXPECT_EQ(onDisk().Interval.D(), minutes(60));
}

TEST_F(ObserverPage, AFailedSendAgainShowsTheReplysText) {
  openSignedIn();
  // Longer than any estimate number: the service refuses to be asked.
  shipped("ESTIMATE123456789", minutes(3));
  shipped("EST7", minutes(4));
  ASSERT_TRUE(browser->Go(url));
  ASSERT_TRUE(rowsShown(2)) << text("rows");

  browser->Run("document.querySelector('#rows .row[data-stem=\"ESTIMATE123456789\"]').click();");
  ASSERT_TRUE(browser->WaitFor("document.querySelector('[data-act=resend]')")) << text("rows");
  browser->Run("document.querySelector('[data-act=resend]').click();");
  ASSERT_TRUE(browser->WaitFor("document.querySelector('.resend + .line.bad')")) << text("rows");
  EXPECT_EQ(browser->Text("return document.querySelector('.resend + .line.bad').innerText;"), "not an estimate number");
  EXPECT_EQ(browser->Text("return String(document.querySelector('[data-act=resend]').disabled);"), "false");
  nextSnapshot();
  EXPECT_NE(text("rows").find("not an estimate number"), std::string::npos) << "the error survives the refresh";
  browser->ShotIfAsked("resend-refused");

  // The service stops between the page's reading and the click: the button
  // as drawn a moment before is pressed once the heartbeat has gone stale.
  browser->Run("document.querySelector('#rows .row[data-stem=\"ESTIMATE123456789\"]').click();"
               "document.querySelector('#rows .row[data-stem=\"EST7\"]').click();");
  ASSERT_TRUE(browser->WaitFor("document.querySelector('[data-act=resend][data-stem=EST7]')")) << text("rows");
  beat({.State = "running", .Dir = "/exports/ems"}, minutes(30));
  browser->Run("const b = document.createElement('button'); b.dataset.act = 'resend'; b.dataset.stem = 'EST7';"
               "document.body.appendChild(b); b.click(); b.remove();");
  ASSERT_TRUE(browser->WaitFor("document.getElementById('rows').innerText.includes('the service is not running')"))
      << text("rows");
  EXPECT_TRUE(browser->WaitFor("document.getElementById('pill').innerText == 'Not running'")) << text("pill");
}

TEST_F(ObserverPage, ASignInWhoseSaveFailsStaysOnTheSignInScreenWithItsErrorAndKeepsTheOldCredential) {
  open();
  signInByApi();
  const std::string first = setup->Credential()->Token;
  beat({.State = "running", .Dir = "/exports/ems", .SignIn = "revoked", .SignInToken = first, .Waiting = 2});
  ASSERT_TRUE(browser->Go(url));
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('signin').hidden"));
  const std::string secretBefore = *secret::New(cfgDir)->Get("hash-secret");
  {
    HeldFile held(config::Path(cfgDir));
    ASSERT_EQ(held.why(), "") << config::Path(cfgDir);
    const std::string before = readFile(config::Path(cfgDir));
    signInOnPage();
    ASSERT_TRUE(browser->WaitFor("!document.getElementById('si-err').hidden", 15000)) << text("signin");
    EXPECT_NE(text("si-err").find("not signed in"), std::string::npos) << text("si-err");
    EXPECT_EQ(text("si-err").find("config.json.tmp"), std::string::npos) << "the system's words stay in the log";
    EXPECT_FALSE(shows("status"));
    // Two more readings of the state: the page has drawn at least one.
    ASSERT_TRUE(browser->Run("window.__polls = 0; const f = window.fetch;"
                             "window.fetch = (...a) => { window.__polls++; return f(...a); };"));
    ASSERT_TRUE(browser->WaitFor("window.__polls >= 2", 8000));
    EXPECT_TRUE(shows("signin")) << "the page stays on the sign-in screen";
    EXPECT_FALSE(shows("status"));
    EXPECT_EQ(readFile(config::Path(cfgDir)), before);
    EXPECT_EQ(setup->Credential()->Token, first) << "no credential is held that the file does not name";
    // The secret on disk still goes with the token in the file.
    EXPECT_EQ(*secret::New(cfgDir)->Get("hash-secret"), secretBefore);
    browser->ShotIfAsked("signin-save-failed");
  }
  // A sign-in once the file can be written again: the checklist of the
  // failed attempt is not shown for it.
  signInOnPage();
  EXPECT_EQ(browser->Text("return document.getElementById('si-list').innerText;").find("\u2715"), std::string::npos)
      << text("si-list");
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('status').hidden", 15000)) << text("signin");
  EXPECT_NE(config::Load(cfgDir).config.AgentToken, first);
}

TEST_F(ObserverPage, ADisconnectionWhoseSaveFailsLeavesThePCConnectedAndSaysSo) {
  openSignedIn();
  const std::string token = setup->Credential()->Token;
  ASSERT_TRUE(browser->Go(url + "#settings"));
  ASSERT_TRUE(browser->WaitFor("document.querySelector('[data-act=disconnect]')")) << text("drawer");
  HeldFile held(config::Path(cfgDir));
  ASSERT_EQ(held.why(), "") << config::Path(cfgDir);
  browser->Run("document.querySelector('[data-act=disconnect]').click();");
  // The window's own confirmation, in the page: no browser dialog names
  // the page's address in place of the window's title.
  ASSERT_TRUE(browser->WaitFor("document.querySelector('#d-confirm [data-act=disconnect-yes]')")) << text("drawer");
  EXPECT_NE(text("d-confirm").find("Disconnect this PC from Halvern?"), std::string::npos) << text("d-confirm");
  browser->Run("document.querySelector('[data-act=disconnect-yes]').click();");
  ASSERT_TRUE(browser->WaitFor("document.getElementById('drawer').innerText.includes('still connected')", 10000))
      << text("drawer");
  EXPECT_EQ(text("drawer").find("operation not permitted"), std::string::npos) << text("drawer");
  EXPECT_EQ(text("drawer").find("permission denied"), std::string::npos) << text("drawer");
  nextSnapshot();
  EXPECT_TRUE(shows("status"));
  EXPECT_FALSE(shows("signin"));
  EXPECT_TRUE(shows("drawer"));
  EXPECT_TRUE(std::filesystem::exists(cfgDir + "/hash-secret.bin")) << "the secret goes only with the file's token";
  EXPECT_EQ(config::Load(cfgDir).config.AgentToken, token);
  EXPECT_TRUE(setup->Connected());
}

TEST_F(ObserverPage, ACredentialRenewedByTheServiceKeepsTheWindowSignedIn) {
  // The window starts while the credential has 100 seconds left; the
  // service then renews it in config.json.
  open();
  signInByApi();
  const base::Time soon = base::Now(clock).Add(seconds(100));
  ASSERT_TRUE(config::Update(cfgDir, [&](config::Config& c) { c.CredentialExpires = soon; }));
  auto window = makeSetup(fake.BaseUrl());
  end();
  setup = window;
  serve({.Observer = true}, setup);
  url = "http://" + srv->Listener() + "/";
  beat({.State = "running", .Dir = "/exports/ems"});
  ASSERT_TRUE(browser->Go(url));
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('status').hidden")) << text("signin");

  ASSERT_TRUE(config::Update(cfgDir, [&](config::Config& c) {
    c.EnrolledAt = base::Now(clock);
    c.CredentialExpires = base::Now(clock).Add(hours(24 * 90));
  }));
  clock.Advance(seconds(200));
  syncPageClock();
  beat({.State = "running", .Dir = "/exports/ems"});
  EXPECT_EQ(web::paneltest::str(json(get("/api/state")), "signIn"), "");
  EXPECT_EQ(srv->SignInNeeded().Need, "");
  nextSnapshot();
  EXPECT_TRUE(shows("status"));
  EXPECT_FALSE(shows("signin"));
  // And the other way: a disconnection by another program shows at once.
  ASSERT_TRUE(config::Update(cfgDir, [](config::Config& c) { c.AgentToken.clear(); c.AgentID.clear(); }));
  EXPECT_EQ(srv->SignInNeeded().Need, "needed");
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('signin').hidden")) << text("status");
}

TEST_F(ObserverPage, AFolderChosenWhileTheServiceRunsSaysWhenItIsWatchedAndShowsBothUntilTheyAgree) {
  openSignedIn();  // the service watches /exports/ems
  const std::string chosen = emstest::freshDir("chosen");
  ASSERT_TRUE(browser->Go(url + "#settings"));
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('drawer').hidden"));
  browser->Run("const f = document.getElementById('dir'); f.value = " + pagetest::JsString(chosen) +
               "; f.dispatchEvent(new Event('input')); document.getElementById('d-use').click();");
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('d-info').hidden")) << text("drawer");
  const std::string info = text("d-info");
  EXPECT_EQ(info.find("is now being watched"), std::string::npos) << info;
  EXPECT_NE(info.find("keeps watching /exports/ems until it next starts"), std::string::npos) << info;
  EXPECT_EQ(config::Load(cfgDir).config.WatchDir, chosen);

  browser->Run("document.getElementById('d-close').click();");
  ASSERT_TRUE(browser->WaitFor("document.getElementById('main').innerText.includes('Chosen folder')")) << text("main");
  EXPECT_NE(text("main").find("/exports/ems"), std::string::npos) << "the folder the service watches: " << text("main");
  EXPECT_NE(text("main").find(chosen), std::string::npos) << text("main");
  browser->ShotIfAsked("folder-chosen-service-running");

  // The service has started again on the chosen folder.
  beat({.State = "running", .Dir = chosen});
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('main').innerText.includes('Chosen folder')")) << text("main");
  EXPECT_NE(text("main").find(chosen), std::string::npos) << text("main");
}

TEST_F(ObserverPage, EveryCountFollowsOneRuleAndACutListSaysWhatItLeavesOut) {
  openSignedIn();
  // 250 estimates delivered an hour ago, every fifth as the vendor's own
  // document, which also replaced an earlier conversion of its estimate.
  journal(hours(1), [](queue::Queue& q) {
    for (int i = 0; i < 250; i++) {
      const std::string stem = "E" + std::to_string(1000 + i);
      q.Note("c-" + stem, stem, "C", 0, "v");
      q.Advance("c-" + stem, queue::kShipped);
      if (i % 5 == 0) {
        q.Note("n-" + stem, stem, "C", 0, "v");
        q.Advance("n-" + stem, queue::kSuperseded);
      }
    }
  });
  ASSERT_TRUE(browser->Go(url));
  ASSERT_TRUE(rowsShown(200)) << text("rows");
  EXPECT_EQ(text("t-today"), "250");
  EXPECT_EQ(text("t-today-sub"), "250 delivered in total");
  EXPECT_EQ(text("t-prog"), "0");
  EXPECT_EQ(text("t-prog-sub"), "All caught up");
  EXPECT_NE(text("rows").find("50 older estimates are not listed here"), std::string::npos)
      << browser->Text("return document.querySelector('#rows .empty') ? document.querySelector('#rows .empty').innerText : '';");
}

TEST_F(ObserverPage, AStoppedServiceIsNotShownAsSendingAndTheFooterNamesTheRenewalDay) {
  openSignedIn();
  journal(minutes(1), [](queue::Queue& q) {
    q.Note("h-f", "FAILED1", "C", 0, "v");
    q.Fail("h-f", base::Error("backend said 503"), false);
  });
  beat({.State = "running", .Dir = "/exports/ems"}, hours(1));  // the service stopped an hour ago
  ASSERT_TRUE(browser->Go(url));
  ASSERT_TRUE(browser->WaitFor("document.getElementById('pill').innerText == 'Not running'")) << text("pill");
  ASSERT_TRUE(rowsShown(1)) << text("rows");
  EXPECT_EQ(rowText("FAILED1").find("retrying"), std::string::npos) << rowText("FAILED1");
  EXPECT_EQ(text("banner").find("Nothing needs doing"), std::string::npos) << text("banner");
  browser->Run("document.querySelector('#rows .row[data-stem=\"FAILED1\"]').click();");
  ASSERT_TRUE(browser->WaitFor("document.querySelector('#rows .det')"));
  const std::string det = browser->Text("return document.querySelector('#rows .det').innerText;");
  EXPECT_EQ(det.find("Nothing needs doing"), std::string::npos) << det;
  EXPECT_NE(det.find("once the background service runs again"), std::string::npos) << det;
  // The service renews at two thirds of the 90 days.
  const std::string foot = text("foot");
  EXPECT_TRUE(foot.find("renews automatically in 59 days") != std::string::npos ||
              foot.find("renews automatically in 60 days") != std::string::npos)
      << foot;
}

// A window left open for weeks: the footer follows the credential as it
// is now, and says so once renewing it has been failing.
TEST_F(ObserverPage, AWindowLeftOpenKeepsItsWordOnTheConnectionCurrent) {
  openSignedIn();
  ASSERT_TRUE(browser->Go(url));
  ASSERT_TRUE(browser->WaitFor("document.getElementById('foot').innerText.includes('renews automatically in')"))
      << text("foot");
  // 76 days on the service has not renewed it: past its renewal day and
  // five sixths of its lifetime, still valid.
  clock.Advance(hours(24 * 76));
  syncPageClock();
  beat({.State = "running", .Dir = "/exports/ems"});
  ASSERT_TRUE(browser->WaitFor(
      "document.getElementById('foot').innerText.includes('Renewing the connection is failing')", 20000))
      << text("foot");
  EXPECT_TRUE(shows("status"));
}

// The ui command's panel beside the journal of a service that stopped two
// hours ago: nothing there is on its way, and no retry time is promised.
TEST_F(ObserverPage, TheUiCommandsPanelShowsAStoppedServicesJournalAsNotSent) {
  journal(minutes(125), [](queue::Queue& q) {
    q.Note("h-f", "FAILED1", "C", 0, "v");
    q.Fail("h-f", base::Error("backend said 503"), false);
    q.Note("h-c", "CONV1", "C", 0, "v");
    q.Advance("h-c", queue::kConverted);
  });
  beat({.State = "running", .Dir = "/exports/ems"}, hours(2));
  {
    auto pre = makeSetup(fake.BaseUrl());
    ASSERT_TRUE(pre->SignIn(base::Context::Background(), kEmail, kPassword, "").has_value());
  }
  setup = makeSetup(fake.BaseUrl());
  serve({}, setup);  // worker mode, as the ui command runs it
  url = "http://" + srv->Listener() + "/";
  ASSERT_TRUE(browser->Go(url));
  ASSERT_TRUE(rowsShown(2)) << text("status");
  EXPECT_EQ(text("pill"), "Service not running");
  EXPECT_NE(text("main").find("The background service is not running on this PC"), std::string::npos)
      << text("main");
  for (const char* stem : {"FAILED1", "CONV1"})
    EXPECT_EQ(browser->Text(std::string("return document.querySelector('#rows .row[data-stem=\"") + stem +
                            "\"] .st span').innerText;"),
              "Not sent yet")
        << stem;
  EXPECT_EQ(text("rows").find("retrying"), std::string::npos) << text("rows");
  EXPECT_EQ(text("rows").find("Sending"), std::string::npos) << text("rows");
  EXPECT_EQ(text("banner"), "") << "no word that they will be sent when the connection returns";
}

// Every screen state of the window, with what each part of the page and
// what the window's icon is told, checked against what is true. One panel
// per state, over a configuration directory made for it; the page is
// opened afresh, so what it draws comes from replies given after the files
// were written.
TEST_F(ObserverPage, EveryScreenStateSaysWhatIsTrue) {
  using web::Sending;
  const std::string network = "\\\\SERVER\\EMS\\Estimating\\Exports\\CCC ONE\\Shop 7\\Estimates";
  const std::string chosen = emstest::freshDir("chosen-folder");
  auto failedN = [this](int n) {
    journal(minutes(2), [n](queue::Queue& q) {
      for (int i = 0; i < n; i++) {
        const std::string k = "f" + std::to_string(i);
        q.Note(k, "F" + std::to_string(1000 + i), "C", 0, "v");
        q.Fail(k, base::Error("backend said 503"), false);
      }
    });
  };
  auto waitingRows = [this] {
    journal(minutes(2), [](queue::Queue& q) {
      q.Note("c", "CONV1", "C", 0, "v");
      q.Advance("c", queue::kConverted);
      q.Note("s", "SEEN1", "C", 0, "v");
    });
  };
  const status::Status live{.State = "running", .Dir = "/exports/ems"};
  // Without a heartbeat the folder shown is the one of "config.json".
  auto chooseFolder = [&] { ASSERT_TRUE(config::Update(cfgDir, [&](config::Config& c) { c.WatchDir = chosen; })); };
  struct Case {
    std::string what;
    std::function<void()> prepare;  // after the sign-in, before the panel starts
    bool signedIn = true;
    base::Duration later{0};  // the clock moves on this much after the panel started
    std::string screen = "status";  // or "signin"
    std::string pill, main, banner, progSub, foot;  // texts the element holds; banner "-": none
    std::string stem, label;  // a row and its status
    std::string reason;       // the sign-in screen's reason; "-": none
    Sending sending;          // what the window's icon is told
  } cases[] = {
      {"running, watched, delivered", [&] { beat(live); shipped("EST1", minutes(3)); }, true, {}, "status", "Running",
       "Running automatically", "-", "All caught up", "renews automatically in", "EST1", "Delivered", "", {}},
      {"stopped an hour ago, estimates waiting", [&] { beat(live, hours(1)); waitingRows(); }, true, {}, "status",
       "Not running", "The background service is not running", "-",
       "Waiting for the background service to run; nothing is being sent", "", "CONV1", "Not sent yet", "",
       {.Blocker = "stopped"}},
      {"hung: its heartbeat just past the allowance", [&] { beat(live, minutes(7) + seconds(1)); waitingRows(); },
       true, {}, "status", "Not running", "not running", "-", "Waiting for the background service", "", "SEEN1",
       "Not sent yet", "", {.Blocker = "stopped"}},
      {"just started: no heartbeat yet",
       [&] {
         chooseFolder();
         waitingRows();
       },
       true, {}, "status", "Starting", "Starting up", "-",
       "Waiting for the background service", "", "CONV1", "Not sent yet", "", {.Blocker = "starting"}},
      {"never installed: no heartbeat a minute on", [&] { chooseFolder(); }, true, seconds(61), "status", "Not running",
       "The background service is not running", "-", "All caught up", "", "", "", "", {.Blocker = "stopped"}},
      {"backend unreachable: 260 failed, 3 arriving",
       [&] {
         status::Status s = live;
         s.Arriving = 3;
         beat(s);
         failedN(260);
       },
       true, {}, "status", "Halvern unreachable", "Running automatically",
       "260 estimates are saved on this PC and will be sent when the connection returns",
       "3 estimates still arriving", "", "F1000", "Waiting to send", "", {.Unreachable = true}},
      {"backend unreachable: a converted estimate waits too",
       [&] {
         beat(live);
         failedN(1);
         waitingRows();
       },
       true, {}, "status", "Halvern unreachable", "Running automatically", "3 estimates are saved on this PC",
       "Waiting for the connection to Halvern", "", "CONV1", "Waiting to send", "", {.Unreachable = true}},
      {"backend refused an estimate: held",
       [&] {
         beat(live);
         journal(minutes(1), [](queue::Queue& q) {
           q.Note("h", "HELD1", "C", 0, "v");
           q.Fail("h", base::Error("backend refused: previously_quarantined"), true);
         });
       },
       true, {}, "status", "Running", "Running automatically", "1 estimate needs attention", "All caught up", "",
       "HELD1", "Needs attention", "", {.Held = 1}},
      {"sign-in renewed by the service",
       [&] {
         beat(live);
         ASSERT_TRUE(config::Update(cfgDir, [&](config::Config& c) {
           c.EnrolledAt = base::Now(clock).Add(-hours(24 * 50));
           c.CredentialExpires = base::Now(clock).Add(hours(24 * 40));
         }));
       },
       true, {}, "status", "Running", "Running automatically", "-", "All caught up", "renews automatically in 10 days",
       "", "", "", {}},
      {"sign-in expired",
       [&] {
         beat(live);
         ASSERT_TRUE(config::Update(cfgDir, [&](config::Config& c) {
           c.CredentialExpires = base::Now(clock).Add(-hours(1));
         }));
       },
       true, {}, "signin", "", "", "", "", "", "", "", "has run out", {}},
      {"sign-in revoked by the backend",
       [&] {
         status::Status s = live;
         s.SignIn = "revoked";
         s.SignInToken = config::Load(cfgDir).config.AgentToken;
         s.Waiting = 2;
         beat(s);
       },
       true, {}, "signin", "", "", "", "", "", "", "", "2 estimates are waiting", {}},
      {"sign-in damaged: its secret cannot be read",
       [&] {
         beat(live);
         storetest::WriteAll(cfgDir + "/hash-secret.bin", "damaged");
       },
       true, {}, "signin", "", "", "", "", "", "", "", "", {}},
      {"never signed in", [&] { beat(live); }, false, {}, "signin", "", "", "", "", "", "", "", "-", {}},
      {"folder chosen while the service watches its old one",
       [&] {
         beat(live);
         ASSERT_TRUE(config::Update(cfgDir, [&](config::Config& c) { c.WatchDir = chosen; }));
       },
       true, {}, "status", "Running", "Chosen folder", "-", "All caught up", "", "", "", "", {}},
      {"no folder yet: the service waits for one", [&] { beat({.State = "waiting"}); }, true, {}, "status", "Running",
       "Choose your export folder", "-", "All caught up", "", "", "", "", {.Blocker = "no folder"}},
      {"folder missing",
       [&] {
         status::Status s = live;
         s.ScanError = "open /exports/ems: no such file or directory";
         beat(s);
       },
       true, {}, "status", "Folder unreadable", "The export folder cannot be read", "-", "All caught up", "", "", "",
       "", {.Blocker = "unreadable"}},
      {"folder unreadable, an estimate waiting for the backend",
       [&] {
         status::Status s = live;
         s.ScanError = "open /exports/ems: permission denied";
         beat(s);
         failedN(1);
       },
       true, {}, "status", "Folder unreadable", "a network drive must be connected", "1 estimate is saved on this PC",
       "Waiting for the connection to Halvern", "", "F1000", "Waiting to send", "",
       {.Blocker = "unreadable", .Unreachable = true}},
      {"folder on a network drive",
       [&] {
         status::Status s = live;
         s.Dir = network;
         beat(s);
       },
       true, {}, "status", "Running", network.substr(0, 16) + "\u2026" + network.substr(network.size() - 26), "-",
       "All caught up", "", "", "", "", {}},
      // Left by a clock that ran a day fast and was put right: no service
      // is known to run, and no age is made up.
      {"heartbeat dated ahead of the clock", [&] { beat(live, -hours(24)); }, true, {}, "status", "Not running",
       "last check at an unknown time", "-", "", "", "", "", "", {.Blocker = "stopped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    end();
    std::filesystem::remove_all(cfgDir);
    if (c.signedIn) {
      auto pre = makeSetup(fake.BaseUrl());
      ASSERT_TRUE(pre->SignIn(base::Context::Background(), kEmail, kPassword, "").has_value());
    }
    c.prepare();
    // As the window builds its panel: on the folder of "config.json".
    setup = makeSetup(fake.BaseUrl());
    serve({.Folder = config::Load(cfgDir).config.WatchDir, .Observer = true}, setup);
    url = "http://" + srv->Listener() + "/";
    if (c.later > base::Duration::zero()) {
      clock.Advance(c.later);
      syncPageClock();
    }
    web::Sending told = srv->SendingNow();
    if (c.screen == "status") {
      EXPECT_EQ(told.Blocker, c.sending.Blocker);
      EXPECT_EQ(told.Unreachable, c.sending.Unreachable);
      EXPECT_EQ(told.Held, c.sending.Held);
    }
    ASSERT_TRUE(browser->Go(url));
    if (c.screen == "signin") {
      ASSERT_TRUE(browser->WaitFor("!document.getElementById('signin').hidden")) << text("status");
      if (!c.reason.empty() && c.reason != "-")
        EXPECT_TRUE(browser->WaitFor("document.getElementById('si-reason').innerText.includes(" +
                                     pagetest::JsString(c.reason) + ")"))
            << text("si-reason");
      if (c.reason == "-") EXPECT_FALSE(shows("si-reason")) << text("si-reason");
      EXPECT_FALSE(shows("status"));
      continue;
    }
    ASSERT_TRUE(browser->WaitFor("document.querySelector('#main h1')")) << text("status") << text("signin");
    EXPECT_EQ(browser->Text("return document.title;"), "Halvern Torvik Connect");
    EXPECT_FALSE(shows("signin"));
    if (!c.pill.empty()) EXPECT_EQ(text("pill"), c.pill);
    EXPECT_NE(text("main").find(c.main), std::string::npos) << text("main");
    EXPECT_EQ(text("main").find("checked -"), std::string::npos) << "a negative age: " << text("main");
    if (c.banner == "-")
      EXPECT_EQ(text("banner"), "");
    else
      EXPECT_NE(text("banner").find(c.banner), std::string::npos) << text("banner");
    EXPECT_NE(text("t-prog-sub").find(c.progSub), std::string::npos) << text("t-prog-sub");
    EXPECT_NE(text("foot").find(c.foot), std::string::npos) << text("foot");
    if (!c.stem.empty()) {
      ASSERT_TRUE(browser->WaitFor("document.querySelector('#rows .row[data-stem=\"" + c.stem + "\"]')"))
          << text("rows");
      EXPECT_EQ(browser->Text("return document.querySelector('#rows .row[data-stem=\"" + c.stem +
                              "\"] .st span').innerText;"),
                c.label);
    }
    // While nothing sends them, no row says an estimate is on its way.
    if (c.sending.Blocker == "stopped" || c.sending.Blocker == "starting") {
      EXPECT_EQ(text("rows").find("Sending"), std::string::npos) << text("rows");
      EXPECT_EQ(text("rows").find("Preparing"), std::string::npos) << text("rows");
      EXPECT_EQ(text("rows").find("retrying"), std::string::npos) << text("rows");
    }
    browser->ShotIfAsked("state-" + c.what);
  }
}

// Pins the zone the panel counts by for the life of a test.
class ZonePin {
 public:
  explicit ZonePin(const char* tz) : env_(std::make_unique<storetest::ScopedEnv>("TZ", tz)) {
    platform::ReloadLocalZone();
    platform::UseLocalZone();
  }
  ~ZonePin() {
    env_.reset();
    platform::ReloadLocalZone();
  }

 private:
  std::unique_ptr<storetest::ScopedEnv> env_;
};

// 00:30 on the shop's date in a pinned zone, then 23:10.
class DeliveredToday : private ZonePin, public ObserverPanel, public testing::WithParamInterface<const char*> {
 protected:
  DeliveredToday() : ZonePin(GetParam()), ObserverPanel(localNanos(0, 0, 30)) {}
};

TEST_P(DeliveredToday, CountsByTheShopsLocalDate) {
  openSignedIn();
  // At 00:30: one delivery 40 minutes ago, late yesterday, one 20 minutes ago.
  shipped("LATEYDAY", minutes(40));
  shipped("EARLY", minutes(20));
  ASSERT_TRUE(browser->Go(url));
  ASSERT_TRUE(rowsShown(2)) << text("rows");
  EXPECT_EQ(text("t-today"), "1") << "at 00:30 local in " << GetParam();

  // At 23:10: two more at 22:20 and 21:10, which in a zone west of UTC fall
  // on both sides of the UTC midnight.
  clock.Advance(hours(22) + minutes(40));
  syncPageClock();
  beat({.State = "running", .Dir = "/exports/ems"});
  shipped("EVENING", minutes(50));
  shipped("DINNER", hours(2));
  ASSERT_TRUE(rowsShown(4)) << text("rows");
  ASSERT_TRUE(browser->WaitFor("document.getElementById('t-today').innerText == '3'"))
      << "at 23:10 local in " << GetParam() << ": " << text("t-today");
  EXPECT_EQ(text("t-today-sub"), "4 delivered in total");
}

std::string zoneName(const testing::TestParamInfo<const char*>& p) {
  const char* names[] = {"TwoHoursWest", "ThirteenHoursEast", "UTC"};
  return names[p.index];
}

INSTANTIATE_TEST_SUITE_P(Zones, DeliveredToday, testing::Values("<-02>2", "<+13>-13", "UTC0"), zoneName);

}  // namespace
