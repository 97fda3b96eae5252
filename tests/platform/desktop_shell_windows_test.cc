// The desktop shell on Windows with a stand-in browser: this very test
// program, started again as "the browser", puts up a window with the
// page's title, as the application window of a real browser would.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

#include "platform/desktop_shell.h"
#include "storetest/eventually.h"

namespace platform {
namespace {

constexpr wchar_t kTitle[] = L"Ostrel shell test window";

// Returns null while no top-level window with that title exists.
HWND standIn() { return FindWindowW(nullptr, kTitle); }

// The stand-in browser's own part: only when this program runs as one.
TEST(StandInBrowser, ShowsAWindowUntilClosed) {
  // The variable is set only for the child started by startStandIn, so in a normal run this test
  // skips.
  if (GetEnvironmentVariableW(L"OSTREL_STAND_IN_BROWSER", nullptr, 0) == 0) GTEST_SKIP() << "not the stand-in";
  HWND w = CreateWindowExW(0, L"STATIC", kTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(w, nullptr);
  MSG msg;
  // Pumps messages until the window is destroyed, GetMessageW returns 0 or -1, or a WM_CLOSE for
  // this window arrives.
  while (IsWindow(w) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_CLOSE && msg.hwnd == w) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

base::Outcome startStandIn(const std::string& address, int width, int height, std::vector<std::string>* asked) {
  asked->push_back(address + " " + std::to_string(width) + "x" + std::to_string(height));
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=StandInBrowser.*";
  // Set just around CreateProcessW so the child inherits it, and cleared right after so this
  // process's own tests do not skip.
  SetEnvironmentVariableW(L"OSTREL_STAND_IN_BROWSER", L"1");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"OSTREL_STAND_IN_BROWSER", nullptr);
  if (!ok) return base::Fail("stand-in did not start");
  CloseHandle(pi.hThread);
  // The child is not waited on; it ends when the shell closes its window.
  CloseHandle(pi.hProcess);
  return {};
}

TEST(DesktopShellWindows, OpensTheBrowserWindowShowsHidesAndClosesIt) {
  if (GetEnvironmentVariableW(L"OSTREL_STAND_IN_BROWSER", nullptr, 0) != 0) GTEST_SKIP();
  std::vector<std::string> asked;
  std::atomic<WindowContext*> ctx{nullptr};
  std::atomic<int> seconds{0};
  WindowOptions o;
  o.title = "Ostrel shell test window";
  o.width = 1120;
  o.height = 780;
  o.instanceId = "com.pemberlin.ostrel-shell-test";
  o.address = "http://127.0.0.1:8733/";
  o.openWindow = [&](const std::string& a, int w, int h) { return startStandIn(a, w, h, &asked); };
  o.onSecondInstance = [&] { seconds++; };
  o.onStartup = [&](WindowContext& w) {
    auto screens = w.Screens();
    EXPECT_TRUE(screens && !screens->empty());
    // Resizing at startup is why the one request recorded is 760x510 rather than the 1120x780 in
    // the options.
    w.SetSize(760, 510);
    ctx = &w;
  };
  auto shell = NewDesktopShell();
  base::Outcome ran;
  // Run blocks until Quit, so it runs on its own thread while this thread drives the window.
  std::thread run([&] { ran = shell->Run(o); });

  ASSERT_TRUE(storetest::Eventually([&] { return standIn() != nullptr; })) << "the browser window never came";
  EXPECT_EQ(asked, (std::vector<std::string>{"http://127.0.0.1:8733/ 760x510"}));
  HWND w = standIn();
  ctx.load()->Hide();
  EXPECT_TRUE(storetest::Eventually([&] { return !IsWindowVisible(w); }));
  ctx.load()->Show();
  EXPECT_TRUE(storetest::Eventually([&] { return IsWindowVisible(w) != 0; }));
  // Hide and Show must act on the existing window, not call openWindow again.
  EXPECT_EQ(asked.size(), 1u) << "a second window was started";
  ctx.load()->SetAlwaysOnTop(true);
  EXPECT_TRUE(storetest::Eventually([&] { return (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }));
  ctx.load()->SetAlwaysOnTop(false);

  // A second start in this session only wakes the first.
  auto second = NewDesktopShell()->Run(o);
  // Same instanceId as the running shell, so Run returns at once with success and the first
  // shell's onSecondInstance fires.
  EXPECT_TRUE(second);
  EXPECT_TRUE(storetest::Eventually([&] { return seconds == 1; }));

  ctx.load()->Quit();
  run.join();
  EXPECT_TRUE(ran) << ran.error().Message();
  EXPECT_TRUE(storetest::Eventually([&] { return standIn() == nullptr; })) << "the browser window stayed open";
}

// No web view, no browser and no handler for web addresses: nothing could
// show the page, so the user is told in a message box of the window's
// title with the panel's address, and the log gets the reason.
TEST(DesktopShellWindows, SaysSoWhenNoBrowserWindowCouldBeStarted) {
  if (GetEnvironmentVariableW(L"OSTREL_STAND_IN_BROWSER", nullptr, 0) != 0) GTEST_SKIP();
  std::atomic<WindowContext*> ctx{nullptr};
  std::mutex mu;
  std::vector<std::string> notes;
  WindowOptions o;
  o.title = "Ostrel shell test window";
  o.width = 1120;
  o.height = 780;
  o.instanceId = "com.pemberlin.ostrel-shell-test-none";
  o.address = "http://127.0.0.1:8734/";
  // Every attempt to open a window fails, driving the shell to its message-box path.
  o.openWindow = [](const std::string&, int, int) { return base::Outcome(base::Fail("no browser was found")); };
  o.onNote = [&](const std::string& line) {
    std::lock_guard lock(mu);
    notes.push_back(line);
  };
  o.onStartup = [&](WindowContext& w) { ctx = &w; };
  auto shell = NewDesktopShell();
  base::Outcome ran;
  std::thread run([&] { ran = shell->Run(o); });

  // "#32770" is the window class of dialog boxes, message boxes included; its title must be the
  // shell's.
  auto box = [] { return FindWindowW(L"#32770", kTitle); };
  ASSERT_TRUE(storetest::Eventually([&] { return box() != nullptr; })) << "no one was told";
  wchar_t text[1024] = {};
  GetDlgItemTextW(box(), 0xFFFF, text, 1024);  // the message box's text
  std::wstring said(text);
  EXPECT_NE(said.find(L"could not be opened"), std::wstring::npos);
  EXPECT_NE(said.find(L"http://127.0.0.1:8734/"), std::wstring::npos) << "the address that still works";
  // Posting IDOK dismisses the box so the shell can go on and later quit.
  PostMessageW(box(), WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(storetest::Eventually([&] {
    std::lock_guard lock(mu);
    return std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
      // The note joins the openWindow error and the address in this exact form.
      return n == "could not open the panel: no browser was found; it is at http://127.0.0.1:8734/";
    });
  })) << "the log was not told";
  // onStartup may run after the box is shown, so wait until the context is known before quitting.
  ASSERT_TRUE(storetest::Eventually([&] { return ctx.load() != nullptr; }));
  ctx.load()->Quit();
  run.join();
  EXPECT_TRUE(ran) << ran.error().Message();
}

}  // namespace
}  // namespace platform
