// The page in a real browser against a worker-mode panel: the folder's own
// sets, the folder step and the escaping of texts that come from file names.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "browser.h"
#include "ems/ems_sets.h"
#include "storetest/env.h"
#include "web/port_of.h"
#include "web/server.h"

namespace {

class WorkerPage : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    browser = pagetest::Shared(&why);
    if (!browser) GTEST_SKIP() << "no headless browser: " << why;
    user = emstest::freshDir(testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("-user"));
    storetest::SetEnv("OSTREL_CONFIG_DIR", user);
  }
  void TearDown() override {
    // Leaving the page first lets the browser drop its connections, so the
    // panel's shutdown does not wait for them.
    if (browser) (void)browser->Go("about:blank");
    if (runner.joinable()) {
      cancel();
      runner.join();
    }
  }

  void serve(const std::string& folder, const std::string& fragment = "", const std::string& uploadTo = "") {
    auto s = web::New({.Addr = "127.0.0.1:0", .Folder = folder, .Version = "2026.10.08",
                       .Quiet = std::chrono::milliseconds(1), .Interval = std::chrono::milliseconds(100),
                       .UploadTo = uploadTo});
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    srv = std::move(*s);
    url = "http://" + srv->Listener() + "/";
    auto [ctx, c] = base::WithCancel(base::Context::Background());
    cancel = c;
    runner = std::thread([this, ctx] { (void)srv->Run(ctx, {}); });
    ASSERT_TRUE(browser->Go(url + fragment));
  }

  std::string text(const std::string& id) {
    return browser->Text("const e = document.getElementById('" + id + "'); return e ? e.innerText : '';");
  }

  pagetest::Browser* browser = nullptr;
  std::string user, url;
  std::unique_ptr<web::Server> srv;
  base::CancelFunc cancel;
  std::thread runner;
};

TEST_F(WorkerPage, ShowsTheFolderSetsAsReadyAndArrivingWithDetailsThatSurviveARefresh) {
  std::string dir = emstest::freshDir("sets");
  emstest::writeEstimate(dir, "EST1");
  emstest::writeEstimate(dir, "EST2", {"LIN", "TTL"});
  serve(dir, "", "https://files.example/shop7/out");

  // The first scan sees the files for the first time; a later one finds
  // the complete set settled.
  ASSERT_TRUE(browser->WaitFor("document.getElementById('rows').innerText.includes('Ready')")) << text("status");
  // No sign-in state is attached: the sign-in screen never shows.
  EXPECT_EQ(browser->Text("return String(document.getElementById('signin').hidden);"), "true");
  EXPECT_EQ(text("pill"), "Running");
  // This panel sends nothing, and says so.
  EXPECT_EQ(text("shop"), "Checks your estimates here; sends nothing");
  EXPECT_NE(text("main").find("It sends nothing"), std::string::npos) << text("main");
  EXPECT_EQ(text("main").find("automatically"), std::string::npos) << text("main");
  EXPECT_NE(text("main").find(dir), std::string::npos);
  EXPECT_EQ(text("t-prog"), "2");
  EXPECT_EQ(text("t-prog-sub"), "Checked here, or waiting for files; nothing is sent");
  EXPECT_EQ(text("t-held"), "0");
  // Where output goes, beside the folder.
  EXPECT_EQ(browser->Text("const w = [...document.querySelectorAll('#main .where')].pop(); return w.innerText.replace(/\\s+/g, ' ');"),
            "Output goes to https://files.example/shop7/out")
      << text("main");
  browser->ShotIfAsked("worker-folder");
  std::string rows = text("rows");
  EXPECT_NE(rows.find("EST1"), std::string::npos);
  EXPECT_EQ(rows.find("Queued"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Arriving"), std::string::npos);
  EXPECT_NE(rows.find("just now"), std::string::npos);

  // The tables (the envelope and the twelve the fixture writes, memo files
  // not counted) against those the estimate should have: all of them for
  // the complete one, two short for the one without LIN and TTL.
  auto tables = [&](const std::string& stem) {
    browser->Run("document.querySelector('#rows .row[data-stem=\"" + stem + "\"]').click();");
    EXPECT_TRUE(browser->WaitFor("document.querySelector('#rows .det')"));
    std::string got = browser->Text(
        "const d = [...document.querySelectorAll('#rows .det dt')].find((e) => e.innerText === 'Tables');"
        "return d ? d.nextElementSibling.innerText : '';");
    browser->Run("document.querySelector('#rows .row[data-stem=\"" + stem + "\"]').click();");
    EXPECT_TRUE(browser->WaitFor("!document.querySelector('#rows .det')"));
    return got;
  };
  EXPECT_EQ(tables("EST1"), "13 of 13");
  EXPECT_EQ(tables("EST2"), "11 of 13");

  // Open the incomplete one; its details name what is missing, and stay
  // open when the next poll rebuilds the list.
  browser->Run("document.querySelector('#rows .row[data-stem=\"EST2\"]').click();");
  ASSERT_TRUE(browser->WaitFor("document.querySelector('#rows .det')"));
  std::string det = text("rows");
  EXPECT_NE(det.find("LIN"), std::string::npos);
  browser->Run("window.__old = document.querySelector('#rows .det');");
  ASSERT_TRUE(browser->WaitFor("!window.__old.isConnected && document.querySelector('#rows .det')", 10000));
  EXPECT_EQ(browser->Text("return document.querySelector('#rows .row.open').dataset.stem;"), "EST2");
}

TEST_F(WorkerPage, ANarrowWindowShowsTheSameColumnsInTheHeaderAsInTheRows) {
  std::string dir = emstest::freshDir("narrow");
  emstest::writeEstimate(dir, "EST1");
  serve(dir);
  ASSERT_TRUE(browser->WaitFor("document.querySelector('#rows .row[data-stem]')")) << text("status");
  const std::string shown =
      "const n = (r) => [...r.children].filter((e) => getComputedStyle(e).display !== 'none').length;"
      "return n(document.querySelector('#rows .row.head')) + '/' + n(document.querySelector('#rows .row[data-stem]'));";
  EXPECT_EQ(browser->Text(shown), "5/5");
  ASSERT_TRUE(browser->Resize(700, 900));
  ASSERT_TRUE(browser->WaitFor("window.innerWidth <= 720"));
  std::string narrow = browser->Text(shown);
  ASSERT_TRUE(browser->Resize(1200, 900));
  EXPECT_EQ(narrow, "3/3");
}

// A name that would be markup if the page took it as such: Windows allows
// no angle brackets in file names, so there it is one whose character
// references a page would turn into them.
#ifdef _WIN32
const char kMarkupName[] = "&LT;IMG SRC=X ONERROR=A()&GT;";
#else
const char kMarkupName[] = "<IMG SRC=X ONERROR=A()>";
#endif

TEST_F(WorkerPage, TextsFromFileNamesAreShownAsTextNeverAsMarkup) {
  std::string dir = emstest::freshDir("evil");
  emstest::writeEstimate(dir, kMarkupName);
  serve(dir);

  ASSERT_TRUE(browser->WaitFor("document.querySelectorAll('#rows .row[data-stem]').length == 1")) << text("status");
  EXPECT_NE(text("rows").find(kMarkupName), std::string::npos);
  EXPECT_EQ(browser->Text("return String(document.querySelectorAll('#status img').length);"), "0");
  browser->Run("document.querySelector('#rows .row[data-stem]').click();");
  ASSERT_TRUE(browser->WaitFor("document.querySelector('#rows .det')"));
  EXPECT_EQ(browser->Text("return String(document.querySelectorAll('#status img').length);"), "0");
}

TEST_F(WorkerPage, WithoutAFolderTheFolderStepStartsWatchingTheTypedFolder) {
  serve("");
  ASSERT_TRUE(browser->WaitFor("document.getElementById('main').innerText.includes('Choose your export folder')"));
  EXPECT_NE(text("main").find("reads and checks them"), std::string::npos) << text("main");
  EXPECT_EQ(text("main").find("sending them"), std::string::npos) << "this panel sends nothing: " << text("main");
  EXPECT_EQ(text("main").find("Output goes to"), std::string::npos) << "no upload note, no line";
  browser->ShotIfAsked("worker-no-folder");
  EXPECT_NE(text("rows").find("once you have chosen your export folder"), std::string::npos);

  browser->Run("document.querySelector('[data-act=folder]').click();");
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('drawer').hidden"));
  EXPECT_FALSE(text("d-prompt").empty());

  // An empty field asks for a folder; a missing one shows the server's reason.
  browser->Run("document.getElementById('dir').value = '  '; document.getElementById('d-use').click();");
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('d-err').hidden"));
  EXPECT_NE(text("d-err").find("Type the folder"), std::string::npos);
  std::string gone = emstest::freshDir("gone") + "/nothing-here";
  browser->Run("const f = document.getElementById('dir'); f.value = " + pagetest::JsString(gone) +
               "; f.dispatchEvent(new Event('input')); document.getElementById('d-use').click();");
  ASSERT_TRUE(browser->WaitFor("document.getElementById('d-err').innerText.includes('not found')")) << text("d-err");
  EXPECT_EQ(browser->Text("return document.getElementById('dir').value;"), gone);

  std::string dir = emstest::freshDir("later");
  emstest::writeEstimate(dir, "LATE1");
  browser->Run("const f = document.getElementById('dir'); f.value = " + pagetest::JsString(dir) +
               "; f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));");
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('d-info').hidden")) << text("d-err");
  EXPECT_TRUE(browser->WaitFor("document.getElementById('d-prompt').hidden"));

  // Escape closes the drawer; the folder's set shows.
  browser->Run("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
  EXPECT_TRUE(browser->WaitFor("document.getElementById('drawer').hidden"));
  EXPECT_TRUE(browser->WaitFor("document.getElementById('rows').innerText.includes('LATE1')")) << text("rows");
}

TEST_F(WorkerPage, TheDrawerOpensOnTheSettingsFragmentAndItsControlsChangeTheSettings) {
  serve("", "#settings");
  EXPECT_TRUE(browser->WaitFor("!document.getElementById('drawer').hidden"));
  ASSERT_TRUE(browser->WaitFor("document.querySelector('[data-act=redact]')")) << text("drawer");
  // Without a sign-in state the interval is not stored, so 30 stays marked.
  EXPECT_EQ(browser->Text("return document.querySelector('.seg .on').dataset.min;"), "30");
  EXPECT_EQ(browser->Text("return String(document.querySelector('[data-act=redact]').checked);"), "false");
  EXPECT_NE(text("d-settings").find("anyone at this PC"), std::string::npos);

  browser->Run("document.querySelector('[data-act=redact]').click();");
  ASSERT_TRUE(browser->WaitFor("document.getElementById('d-settings').innerText.includes('are hidden')"))
      << text("d-settings");
  EXPECT_TRUE(srv->State().Snapshot().Redacted);
  EXPECT_NE(text("d-settings").find("2026.10.08"), std::string::npos);
  EXPECT_EQ(browser->Text("return document.querySelector('a[href=\"/bundle\"]') ? 'yes' : 'no';"), "yes");
  browser->Run("document.getElementById('shade').click();");
  EXPECT_TRUE(browser->WaitFor("document.getElementById('drawer').hidden"));
}

// The panel opened under the name localhost on its own port is its own
// page: its actions are not refused as a foreign page's.
TEST_F(WorkerPage, OpenedAsLocalhostItsActionsAreTheirOwn) {
  serve("");
  ASSERT_TRUE(browser->Go("http://localhost:" + std::to_string(web::test::PortOf(srv->Listener())) + "/#settings"));
  ASSERT_TRUE(browser->WaitFor("document.querySelector('[data-act=redact]')")) << text("drawer");
  browser->Run("document.querySelector('[data-act=redact]').click();");
  ASSERT_TRUE(browser->WaitFor("document.getElementById('d-settings').innerText.includes('are hidden')"))
      << text("drawer");
  EXPECT_TRUE(srv->State().Snapshot().Redacted);

  std::string dir = emstest::freshDir("by-name");
  emstest::writeEstimate(dir, "NAMED1");
  browser->Run("const f = document.getElementById('dir'); f.value = " + pagetest::JsString(dir) +
               "; f.dispatchEvent(new Event('input')); document.getElementById('d-use').click();");
  ASSERT_TRUE(browser->WaitFor("!document.getElementById('d-info').hidden")) << text("d-err");
  browser->Run("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
  EXPECT_TRUE(browser->WaitFor("document.getElementById('rows').innerText.includes('NAMED1')")) << text("rows");
}

TEST_F(WorkerPage, APanelThatStoppedIsNotShownAsRunning) {
  std::string dir = emstest::freshDir("stopping");
  emstest::writeEstimate(dir, "EST1");
  serve(dir);
  ASSERT_TRUE(browser->WaitFor("document.getElementById('pill').innerText == 'Running'")) << text("pill");
  cancel();
  runner.join();
  // Two readings in a row go unanswered: 2 seconds apart.
  ASSERT_TRUE(browser->WaitFor("document.getElementById('pill').innerText == 'Stopped'", 20000)) << text("pill");
  EXPECT_EQ(text("main").find("checked"), std::string::npos) << text("main");
  EXPECT_NE(text("main").find("has stopped"), std::string::npos) << text("main");
}

TEST_F(WorkerPage, TheSignInScreenOfThisPanelSaysItSendsNothing) {
  // The sign-in screen is hidden here (no sign-in state); its words are
  // what a worker panel with one shows.
  serve(emstest::freshDir("words"));
  ASSERT_TRUE(browser->WaitFor("document.getElementById('si-sub').innerText.includes('sends nothing')"))
      << text("si-sub");
  EXPECT_EQ(browser->Text("return document.getElementById('dir').placeholder;").find(":\\"), std::string::npos);
}

// One reading that fails, or one the page cut short itself, is no lost
// panel: only failures of more than one reading say so.
TEST_F(WorkerPage, OneFailedReadingIsNoLostPanel) {
  std::string dir = emstest::freshDir("one-failure");
  emstest::writeEstimate(dir, "EST1");
  serve(dir);
  ASSERT_TRUE(browser->WaitFor("document.getElementById('pill').innerText == 'Running'")) << text("pill");
  ASSERT_TRUE(browser->Run(
      "window.__lost = false; window.__fetched = 0;"
      "new MutationObserver(() => { if (document.getElementById('main').innerText.includes('lost')) window.__lost = true; })"
      ".observe(document.body, {childList: true, subtree: true, characterData: true});"
      "const real = window.fetch; let failures = ['TypeError', 'AbortError'];"
      "window.fetch = (path, init) => {"
      "  if (String(path).startsWith('/api/state') && failures.length) {"
      "    const name = failures.shift();"
      "    return Promise.reject(name === 'AbortError' ? new DOMException('cut short', 'AbortError') : new TypeError('Failed to fetch'));"
      "  }"
      "  if (String(path).startsWith('/api/state')) window.__fetched++;"
      "  return real(path, init);"
      "};"));
  // A failed reading, one cut short, then two answered ones: the second drawn.
  ASSERT_TRUE(browser->WaitFor("window.__fetched >= 2", 20000));
  EXPECT_EQ(browser->Text("return String(window.__lost);"), "false") << text("main");
  EXPECT_EQ(text("pill"), "Running");
}

// The browser shows a link's error reply in place of the panel, and an
// application window has no way back: the page fetches the support file
// itself, says in its own words why none could be made and stays.
TEST_F(WorkerPage, ASupportFileThatCannotBeMadeIsSaidOnThePage) {
  serve("", "#settings");
  ASSERT_TRUE(browser->WaitFor("document.querySelector('a[data-act=bundle]')")) << text("drawer");
  browser->Run("document.querySelector('a[data-act=bundle]').click();");
  ASSERT_TRUE(browser->WaitFor("document.getElementById('d-bundle-err')")) << text("drawer");
  EXPECT_EQ(text("d-bundle-err"),
            "The support file could not be made: no export folder has been chosen yet. Choose it above, then try "
            "again.");
  EXPECT_EQ(browser->Text("return location.pathname;"), "/") << "the page was left";
  EXPECT_FALSE(browser->Text("return String(document.getElementById('status').hidden);") == "true");

  // With a folder the file is handed to the browser under its own name.
  std::string dir = emstest::freshDir("bundled");
  ASSERT_TRUE(srv->Start(dir).has_value());
  ASSERT_TRUE(browser->Run("window.__saved = ''; const a = HTMLAnchorElement.prototype.click;"
                           "HTMLAnchorElement.prototype.click = function () {"
                           "  if (this.download) { window.__saved = this.download; return; } a.call(this); };"));
  browser->Run("document.querySelector('a[data-act=bundle]').click();");
  ASSERT_TRUE(browser->WaitFor("window.__saved !== ''", 20000)) << text("drawer");
  EXPECT_TRUE(browser->Text("return window.__saved;").starts_with("ostrel-bundle-")) << browser->Text("return window.__saved;");
  EXPECT_EQ(browser->Text("return document.getElementById('d-bundle-err') ? 'shown' : 'none';"), "none");
}

}  // namespace
