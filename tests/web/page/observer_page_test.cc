// The page in a real browser against an observer-mode panel: the sign-in
// screen, then the service's work from its heartbeat and journal.
//
// The panel's fake clock, the fake backend's clock and the page's own clock
// all stand at one instant of the test's choosing, on the shop's local date
// in the zone the panel counts by (the programs' own local zone), so that
// "today" and "50 min ago" mean the same at any hour and in any zone.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "browser.h"
#include "fakebackend/fake_backend.h"
#include "platform/local_zone.h"
#include "queue/queue.h"
#include "storetest/env.h"
#include "web/live_panel.h"

namespace {

using namespace std::chrono;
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

  // Waits until the page has drawn the status screen from a newer reply.
  void nextSnapshot() {
    ASSERT_TRUE(browser->Run("window.__old = document.getElementById('main').firstChild;"));
    ASSERT_TRUE(browser->WaitFor("window.__old && !window.__old.isConnected", 5000));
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
  ASSERT_TRUE(browser->WaitFor("document.querySelectorAll('#rows .row[data-stem]').length == 4")) << text("rows");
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
  open();
  signInByApi();
  beat({.State = "running", .Dir = "/exports/ems"});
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
  open();
  signInByApi();
  beat({.State = "running", .Dir = "/exports/ems"});
  // At 00:30: one delivery 40 minutes ago, late yesterday, one 20 minutes ago.
  shipped("LATEYDAY", minutes(40));
  shipped("EARLY", minutes(20));
  ASSERT_TRUE(browser->Go(url));
  ASSERT_TRUE(browser->WaitFor("document.querySelectorAll('#rows .row[data-stem]').length == 2")) << text("rows");
  EXPECT_EQ(text("t-today"), "1") << "at 00:30 local in " << GetParam();

  // At 23:10: two more at 22:20 and 21:10, which in a zone west of UTC fall
  // on both sides of the UTC midnight.
  clock.Advance(hours(22) + minutes(40));
  syncPageClock();
  beat({.State = "running", .Dir = "/exports/ems"});
  shipped("EVENING", minutes(50));
  shipped("DINNER", hours(2));
  ASSERT_TRUE(browser->WaitFor("document.querySelectorAll('#rows .row[data-stem]').length == 4")) << text("rows");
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
