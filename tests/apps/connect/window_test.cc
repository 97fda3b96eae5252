/*
 * Tests the window helpers. It covers fitWindow's size rules, fit's choice of screen, and that
 * show and front do nothing until a desktop context exists. It also covers quit's single tray
 * quit, and how a show or quit asked for before the window exists is applied by startup. A shell
 * value holds the context, tray and clock. Operations act through s.ctx, and front also schedules
 * a timer on s.clock that turns top off again.
 */
#include "window.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/fake_desktop_shell.h"
#include "testing/fake_tray.h"

namespace window {
namespace {

using Calls = std::vector<std::string>;

// The size is capped at 1120x780. Otherwise the width is the screen's minus 40 and the height the
// screen's minus 90, so 800x600 gives 760x510. There is a floor of 640x480, so 500x400 gives
// 640x480. A zero or negative side takes its cap, so -5x700 gives 1120x610.
TEST(FitWindow, SizesForTheScreen) {
  struct Case {
    int w, h, wantW, wantH;
  } cases[] = {
      {1280, 720, 1120, 630}, {800, 600, 760, 510}, {1920, 1080, 1120, 780},
      {0, 0, 1120, 780},      {-5, 700, 1120, 610}, {500, 400, 640, 480},
  };
  for (const auto& c : cases) {
    auto [w, h] = fitWindow({c.w, c.h});
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
  }
}

// fit uses the last screen marked current, else a primary one, else the first. It sizes and
// centres the window only when fitWindow gives less than 1120x780, and does nothing with no
// screens or when the screens cannot be read.
TEST(Fit, PicksTheScreenAndCentresOnlyWhenResized) {
  struct Case {
    const char* name;
    std::vector<platform::Screen> screens;
    Calls want;
  } cases[] = {
      {"last current wins", {{800, 600, true}, {1920, 1080}, {1280, 720, true}}, {"size 1120x630", "centre"}},
      {"primary without current", {{800, 600}, {1280, 720, false, true}}, {"size 1120x630", "centre"}},
      {"first otherwise", {{800, 600}, {1280, 720}}, {"size 760x510", "centre"}},
      {"full size fits", {{1920, 1080, true}}, {}},
      {"no screens", {}, {}},
  };
  for (const auto& c : cases) {
    platform::FakeDesktopShell fake;
    fake.SetScreens(c.screens);
    shell s;
    s.ctx = &fake;
    fit(s);
    EXPECT_EQ(fake.Calls(), c.want) << c.name;
  }
  platform::FakeDesktopShell failing;
  failing.SetScreensError("no display");
  shell s;
  s.ctx = &failing;
  fit(s);
  EXPECT_TRUE(failing.Calls().empty());
}

// With no context, show and front do nothing and schedule no timer. With one, front shows the
// window, sets top on, and turns top off exactly 2000 ms later; 1999 ms is not enough.
TEST(Window, OperationsWaitForTheContext) {
  base::FakeClock clock(1'700'000'000'000'000'000);
  platform::FakeTray tray;
  shell s;
  s.clock = &clock;
  s.tray = &tray;
  show(s);
  front(s);
  EXPECT_EQ(clock.PendingTimers(), 0u);

  platform::FakeDesktopShell fake;
  s.ctx = &fake;
  show(s);
  EXPECT_EQ(fake.Calls(), (Calls{"unminimise", "show"}));
  fake.ClearCalls();

  front(s);
  EXPECT_EQ(fake.Calls(), (Calls{"unminimise", "show", "top on"}));
  clock.Advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(fake.Calls().size(), 3u);
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(fake.Calls().back(), "top off");
}

// quit ends the tray only once, however often it is called, but asks the window to quit each time.
TEST(Window, QuitEndsTheIconOnceAndTheWindow) {
  platform::FakeTray tray;
  platform::FakeDesktopShell fake;
  shell s;
  s.tray = &tray;
  s.ctx = &fake;
  quit(s);
  quit(s);
  EXPECT_EQ(tray.Quits(), 1);
  EXPECT_EQ(fake.Calls(), (Calls{"quit", "quit"}));
}

TEST(Window, ShowBeforeTheWindowExistsShowsItAtStartup) {
  base::FakeClock clock;
  platform::FakeTray tray;
  platform::FakeDesktopShell fake;
  // The screen is full size, so fit adds no size or centre calls and only the deferred show
  // appears.
  fake.SetScreens({{1920, 1080, true, true}});
  shell s;
  s.tray = &tray;
  s.clock = &clock;
  show(s);  // a second start while a hidden start-up is still under way
  auto [reminders, cancel] = base::WithCancel(base::Context::Background());
  startup(s, fake, reminders);
  EXPECT_EQ(fake.Calls(), (Calls{"unminimise", "show"}));
  // Cancelling the context and calling endTasks close down what startup started before the fakes
  // go out of scope.
  cancel();
  endTasks(s);
}

TEST(Window, QuitBeforeTheWindowExistsEndsItAtStartup) {
  base::FakeClock clock;
  platform::FakeTray tray;
  platform::FakeDesktopShell fake;
  shell s;
  s.tray = &tray;
  s.clock = &clock;
  quit(s);
  startup(s, fake, base::Context::Background());
  EXPECT_EQ(fake.Calls(), (Calls{"quit"}));
  endTasks(s);
}

// With a cache folder, the webview folder is a named subfolder of it. With an empty cache folder,
// it is a hyphenated name in the temporary folder, joined with the platform's separator.
TEST(WebviewDir, CacheFolderElseTemporaryFolder) {
#ifdef _WIN32
  EXPECT_EQ(webviewDir("C:\\Users\\u\\AppData\\Local", "C:\\Temp"),
            "C:\\Users\\u\\AppData\\Local\\Halvern Torvik Connect\\webview");
  EXPECT_EQ(webviewDir("", "C:\\Temp\\u"), "C:\\Temp\\u\\halvern-torvik-connect-webview");
#else
  EXPECT_EQ(webviewDir("/home/u/.cache", "/tmp"), "/home/u/.cache/Halvern Torvik Connect/webview");
  EXPECT_EQ(webviewDir("", "/tmp/u"), "/tmp/u/halvern-torvik-connect-webview");
#endif
}

}  // namespace
}  // namespace window
