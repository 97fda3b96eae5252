// The window with the embedded web view, over a fake WebView2: the page is
// asked for at the shell's own host and every request to it is answered in
// process by the page handler, status, headers and body intact; nothing
// else is served; closing hides the window and Show brings it back; where
// the runtime is missing or fails, the page opens in a browser window and
// the note says why.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/desktop_shell_windows.h"
#include "platform/webview_fake_windows.h"
#include "platform/webview_loader_windows.h"
#include "platform/win32_windows.h"
#include "storetest/eventually.h"

namespace platform {
namespace {

constexpr wchar_t kTitle[] = L"Ostrel web view test window";

HWND ourWindow() { return FindWindowW(L"OstrelWebViewWindow", kTitle); }

// One run of the shell on a thread of its own, as the program's main thread
// runs it.
struct shellRun {
  WindowOptions o;
  std::mutex mu;
  std::vector<std::string> notes, opened, asked, logged;  // asked: the page's requests; logged: onDownload's
  std::atomic<WindowContext*> ctx{nullptr};
  std::atomic<int> seconds{0};
  base::Outcome ran;
  std::thread t;

  shellRun() {
    o.title = "Ostrel web view test window";
    o.width = 900;
    o.height = 600;
    o.minWidth = 640;
    o.minHeight = 480;
    o.hideOnClose = true;
    o.background = {10, 10, 11, 255};
    o.scheme = "ostrel";
    o.host = "ostrel.localhost";
    o.dataDir = "C:\\users\\test\\webview";
    o.instanceId = "com.pemberlin.ostrel-webview-test";
    o.address = "http://127.0.0.1:8733/";
    o.page = [this](const PageRequest& in, PageResponse& out) {
      std::string headers;
      for (const auto& [k, v] : in.headers) headers += k + "=" + v + ";";
      {
        std::lock_guard<std::mutex> l(mu);
        asked.push_back(in.method + " " + in.uri + " " + headers + " " + in.body);
      }
      out.status = 201;
      out.reason = "Created";
      out.headers = {{"Content-Type", "application/json"}, {"X-Two", "a: b"}};
      out.body = std::string("{\"ok\":true}\0\xff", 13);
    };
    o.openWindow = [this](const std::string& address, int w, int h) {
      std::lock_guard<std::mutex> l(mu);
      opened.push_back(address + " " + std::to_string(w) + "x" + std::to_string(h));
      return base::Outcome{};
    };
    o.onNote = [this](const std::string& line) {
      std::lock_guard<std::mutex> l(mu);
      notes.push_back(line);
    };
    o.onDownload = [this](const std::string& line) {
      std::lock_guard<std::mutex> l(mu);
      logged.push_back(line);
    };
    o.onSecondInstance = [this] { seconds++; };
    o.onStartup = [this](WindowContext& w) { ctx = &w; };
  }

  void start(EngineLoader load) {
    t = std::thread([this, load] { ran = NewWindowsShell(load)->Run(o); });
  }
  std::vector<std::string> got(std::vector<std::string> shellRun::*what) {
    std::lock_guard<std::mutex> l(mu);
    return this->*what;
  }
  void end() {
    if (ctx) ctx.load()->Quit();
    t.join();
    EXPECT_TRUE(ran) << ran.error().Message();
  }
};

base::Result<webview::Engine> fakeEngine() { return webview::Engine{fake::CreateEnvironment(), "999.0.1.2"}; }

class EmbeddedWindow : public testing::Test {
 protected:
  void SetUp() override { fake::ResetRuntime(); }
  fake::Runtime& rt() { return fake::TheRuntime(); }
};

TEST_F(EmbeddedWindow, ServesThePageInProcessAndNothingElse) {
  shellRun r;
  r.start(fakeEngine);
  ASSERT_TRUE(storetest::Eventually([&] { return r.ctx != nullptr; })) << "the window never started";
  EXPECT_EQ(r.got(&shellRun::notes), (std::vector<std::string>{"web view: WebView2 runtime 999.0.1.2"}));
  EXPECT_EQ(rt().Navigations(), (std::vector<std::wstring>{L"https://ostrel.localhost/"}));
  EXPECT_EQ(rt().Filters(), (std::vector<std::wstring>{L"https://ostrel.localhost/*"}));
  HWND w = ourWindow();
  ASSERT_NE(w, nullptr);
  {
    std::lock_guard<std::mutex> l(rt().mu);
    EXPECT_EQ(rt().dataDir, L"C:\\users\\test\\webview");
    EXPECT_EQ(rt().parent, w);
    EXPECT_EQ(rt().background.A, 255);
    EXPECT_EQ(rt().background.R, 10);
    EXPECT_EQ(rt().background.G, 10);
    EXPECT_EQ(rt().background.B, 11);
  }
  EXPECT_TRUE(storetest::Eventually([&] { return IsWindowVisible(w) != 0; }));
  // The web view fills the window.
  EXPECT_TRUE(storetest::Eventually([&] {
    RECT c;
    GetClientRect(w, &c);
    std::lock_guard<std::mutex> l(rt().mu);
    return EqualRect(&c, &rt().bounds) && c.right > 0;
  }));

  auto args = rt().Request(L"POST", L"https://ostrel.localhost/api/settings?x=1",
                           {{L"Origin", L"https://ostrel.localhost"}, {L"Content-Type", L"application/json"}},
                           std::string("{\"a\":\"\xc3\xa9\"}\0z", 13));
  ASSERT_TRUE(args) << "the filter did not take the page's own address";
  ASSERT_TRUE(storetest::Eventually([&] { return args->completed(); })) << "the reply never came";
  EXPECT_EQ(r.got(&shellRun::asked),
            (std::vector<std::string>{"POST https://ostrel.localhost/api/settings?x=1 "
                                      "Origin=https://ostrel.localhost;Content-Type=application/json; " +
                                      std::string("{\"a\":\"\xc3\xa9\"}\0z", 13)}));
  ASSERT_NE(args->response(), nullptr);
  EXPECT_EQ(args->response()->status, 201);
  EXPECT_EQ(args->response()->reason, L"Created");
  EXPECT_EQ(args->response()->headers, L"Content-Type: application/json\r\nX-Two: a: b");
  EXPECT_EQ(args->response()->body, std::string("{\"ok\":true}\0\xff", 13));

  // Another host: the filter does not take it, and raised anyway our host
  // leaves it to the web view.
  EXPECT_FALSE(rt().Request(L"GET", L"https://example.com/"));
  for (const wchar_t* uri :
       {L"https://example.com/", L"https://ostrel.localhost.example.com/", L"http://ostrel.localhost/"}) {
    auto other = rt().Request(L"GET", uri, {}, "", true);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->deferred()) << "served " << Narrow(uri);
    EXPECT_EQ(other->response(), nullptr);
  }
  EXPECT_EQ(r.got(&shellRun::asked).size(), 1u);
  EXPECT_TRUE(r.got(&shellRun::opened).empty()) << "a browser window was opened as well";

  // A second start in this session only wakes the first.
  EXPECT_TRUE(NewWindowsShell(fakeEngine)->Run(r.o));
  EXPECT_TRUE(storetest::Eventually([&] { return r.seconds == 1; }));

  r.end();
  std::lock_guard<std::mutex> l(rt().mu);
  EXPECT_TRUE(rt().closed) << "the web view was not closed";
  EXPECT_EQ(ourWindow(), nullptr);
}

TEST_F(EmbeddedWindow, CloseHidesShowBringsItBack) {
  shellRun r;
  r.o.startHidden = true;
  r.start(fakeEngine);
  ASSERT_TRUE(storetest::Eventually([&] { return r.ctx != nullptr; }));
  HWND w = ourWindow();
  ASSERT_NE(w, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(IsWindowVisible(w)) << "a hidden start showed the window";

  r.ctx.load()->Show();
  ASSERT_TRUE(storetest::Eventually([&] { return IsWindowVisible(w) != 0; }));
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(storetest::Eventually([&] { return !IsWindowVisible(w); })) << "closing did not hide the window";
  EXPECT_TRUE(storetest::Eventually([&] {
    std::lock_guard<std::mutex> l(rt().mu);
    return !rt().visible;
  })) << "the hidden page still draws";
  EXPECT_TRUE(IsWindow(w)) << "closing ended the window";
  r.ctx.load()->Show();
  EXPECT_TRUE(storetest::Eventually([&] { return IsWindowVisible(w) != 0; }));
  EXPECT_TRUE(storetest::Eventually([&] {
    std::lock_guard<std::mutex> l(rt().mu);
    return rt().visible;
  }));

  // Sizes are in the shell's units; the minimum holds.
  r.ctx.load()->SetSize(700, 500);
  EXPECT_TRUE(storetest::Eventually([&] {
    RECT rc;
    GetWindowRect(w, &rc);
    int dpi = static_cast<int>(GetDpiForWindow(w));
    return rc.right - rc.left == MulDiv(700, dpi, 96) && rc.bottom - rc.top == MulDiv(500, dpi, 96);
  }));
  // Centred in the work area of its screen.
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  r.ctx.load()->Centre();
  EXPECT_TRUE(storetest::Eventually([&] {
    RECT rc;
    GetWindowRect(w, &rc);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &mi);
    return std::abs((rc.left + rc.right) - (mi.rcWork.left + mi.rcWork.right)) <= 1 &&
           std::abs((rc.top + rc.bottom) - (mi.rcWork.top + mi.rcWork.bottom)) <= 1;
  })) << "not centred";
  MINMAXINFO mm{};
  SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  int dpi = static_cast<int>(GetDpiForWindow(w));
  EXPECT_EQ(mm.ptMinTrackSize.x, MulDiv(640, dpi, 96));
  EXPECT_EQ(mm.ptMinTrackSize.y, MulDiv(480, dpi, 96));

  // Brought to the front: a minimised window comes back, on top until
  // told otherwise.
  ShowWindow(w, SW_MINIMIZE);
  ASSERT_TRUE(storetest::Eventually([&] { return IsIconic(w) != 0; }));
  r.ctx.load()->Unminimise();
  EXPECT_TRUE(storetest::Eventually([&] { return !IsIconic(w); })) << "still minimised";
  auto onTop = [&] { return (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  r.ctx.load()->SetAlwaysOnTop(true);
  EXPECT_TRUE(storetest::Eventually(onTop));
  r.ctx.load()->SetAlwaysOnTop(false);
  EXPECT_TRUE(storetest::Eventually([&] { return !onTop(); }));
  r.end();
}

// A link of the page answered with an error keeps the page: the web view is
// given "204 No Content", and the user is told what failed in a dialog of the
// window and the log in a line. A link answered well, the page itself and
// the page's own requests answered with an error reach the web view as they
// are.
TEST_F(EmbeddedWindow, ALinkAnsweredWithAnErrorKeepsThePage) {
  shellRun r;
  r.o.page = [](const PageRequest& in, PageResponse& out) {
    if (in.uri.ends_with("/ok")) {
      out.body = "fine";
      return;
    }
    out.status = 500;
    out.reason = "Internal Server Error";
    out.body = "no directory is being watched yet\nsecond line";
  };
  r.start(fakeEngine);
  ASSERT_TRUE(storetest::Eventually([&] { return r.ctx != nullptr; })) << "the window never started";
  auto dialog = [] { return FindWindowW(L"#32770", kTitle); };

  auto link = rt().Request(L"GET", L"https://ostrel.localhost/bundle", {}, "", false,
                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  ASSERT_TRUE(link);
  ASSERT_TRUE(storetest::Eventually([&] { return link->completed(); })) << "the reply never came";
  ASSERT_NE(link->response(), nullptr);
  EXPECT_EQ(link->response()->status, 204);
  EXPECT_EQ(link->response()->reason, L"No Content");
  EXPECT_EQ(link->response()->body, "");
  ASSERT_TRUE(storetest::Eventually([&] { return dialog() != nullptr; })) << "the user was not told";
  HWND box = dialog();
  wchar_t text[512] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 512);  // the message box's text
  // The reply's words go to the log only.
  EXPECT_EQ(Narrow(text),
            "Nothing was downloaded\n\nThe file could not be made on this PC. Try again in a minute; if it keeps "
            "happening, contact Pemberlin support.");
  EXPECT_EQ(GetWindow(box, GW_OWNER), ourWindow()) << "the dialog is not the window's";
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(storetest::Eventually([&] { return dialog() == nullptr; }));
  EXPECT_EQ(r.got(&shellRun::logged),
            (std::vector<std::string>{
                "could not download https://ostrel.localhost/bundle: no directory is being watched yet"}));

  struct passing {
    const wchar_t* uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    int status;
    std::string body;
  };
  for (const auto& c : std::vector<passing>{
           {L"https://ostrel.localhost/ok", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 200, "fine"},
           {L"https://ostrel.localhost/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 500,
            "no directory is being watched yet\nsecond line"},
           {L"https://ostrel.localhost/bundle", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 500,
            "no directory is being watched yet\nsecond line"},
       }) {
    auto a = rt().Request(L"GET", c.uri, {}, "", false, c.context);
    ASSERT_TRUE(a);
    ASSERT_TRUE(storetest::Eventually([&] { return a->completed(); })) << Narrow(c.uri);
    ASSERT_NE(a->response(), nullptr);
    EXPECT_EQ(a->response()->status, c.status) << Narrow(c.uri);
    EXPECT_EQ(a->response()->body, c.body) << Narrow(c.uri);
    EXPECT_EQ(dialog(), nullptr) << "a dialog for " << Narrow(c.uri);
  }
  EXPECT_EQ(r.got(&shellRun::logged).size(), 1u);
  if (HWND left = dialog()) PostMessageW(left, WM_COMMAND, IDOK, 0);
  r.end();
}

// The loader found at run time says in one line what is missing.
TEST(WebViewLoader, SaysWhatIsMissing) {
  const std::string missing = "C:\\nowhere\\WebView2Loader.dll";
  auto none = webview::LoadEngineFrom(missing);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Message().starts_with("no WebView2 loader at " + missing + " (")) << none.error().Message();

  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::string other = Narrow(system) + "\\kernel32.dll";
  auto wrong = webview::LoadEngineFrom(other);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), other + " is not a WebView2 loader");

  // The real loader, on a system without the runtime (Wine has none).
  auto real = webview::LoadEngineFrom(OSTREL_WEBVIEW2_LOADER);
  ASSERT_FALSE(real) << "a WebView2 runtime " << real->version << " is installed here";
  EXPECT_TRUE(real.error().Message().starts_with("no WebView2 runtime is installed")) << real.error().Message();
}

// Where no web view can be made, the browser window stands in.
TEST_F(EmbeddedWindow, FallsBackToTheBrowserWindowAndSaysWhy) {
  struct Case {
    const char* what;
    EngineLoader load;
    HRESULT environment, controller;
    std::string note;
  } cases[] = {
      {"no runtime", [] { return base::Result<webview::Engine>(base::Fail("no WebView2 runtime is installed")); }, S_OK,
       S_OK, "web view: no WebView2 runtime is installed; the panel opens in a browser window"},
      {"the environment fails", fakeEngine, E_ACCESSDENIED, S_OK,
       "web view: the WebView2 runtime could not make its environment (0x80070005); the panel opens in a browser "
       "window"},
      {"the controller fails", fakeEngine, S_OK, E_FAIL,
       "web view: the WebView2 runtime could not make its controller (0x80004005); the panel opens in a browser "
       "window"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::ResetRuntime();
    rt().environmentResult = c.environment;
    rt().controllerResult = c.controller;
    shellRun r;
    r.start(c.load);
    ASSERT_TRUE(storetest::Eventually([&] { return r.ctx != nullptr; }));
    EXPECT_EQ(r.got(&shellRun::notes), std::vector<std::string>{c.note});
    // Shown right after the start-up callback.
    EXPECT_TRUE(storetest::Eventually([&] { return !r.got(&shellRun::opened).empty(); }));
    EXPECT_EQ(r.got(&shellRun::opened), (std::vector<std::string>{"http://127.0.0.1:8733/ 900x600"}));
    EXPECT_EQ(ourWindow(), nullptr) << "the window of our own stayed";
    r.end();
  }
}

}  // namespace
}  // namespace platform
