/*
 * Tests the tray icon's tooltip and sign-in reminders. trayTooltip turns a sign-in need and a
 * sending state into one line, and signInNagDue decides when a reminder is due. startTray and
 * askForSignIn drive a fake tray and a fake desktop shell over a fake clock. A shell value carries
 * the tray, the clock, the desktop context and the callbacks that report the need and the sending
 * state; each test sets these before starting the tray or the reminder task, and ends it with quit
 * or by cancelling the context. The Reminders fixture advances the clock one pass at a time and
 * waits until the task's timers are pending again, so each check sees a settled state.
 */
#include "tray_icon.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/fake_clock.h"
#include "testing/fake_desktop_shell.h"
#include "testing/fake_tray.h"

namespace window {
namespace {

using std::chrono::seconds;
using Calls = std::vector<std::string>;

// Expected tooltips shared across tests; each is compared whole, so any change in wording must be
// made here too.
const std::string kSending = "Halvern Torvik Connect - sending estimates automatically";
const std::string kSignIn = "Halvern Torvik Connect - sign in to start sending estimates";
const std::string kAgain = "Halvern Torvik Connect - sign in again: estimates are not being sent";
const std::string kStopped =
    "Halvern Torvik Connect - the background service is not running: estimates are not being sent";
const std::string kUnreachable = "Halvern Torvik Connect - Halvern cannot be reached: estimates are saved and sent later";

// The rows show the order of precedence. A non-empty need outranks any sending state: "needed"
// with blocker "stopped" still gives kSignIn, and "expired" and "revoked" both give kAgain. A
// blocker outranks unreachable and held counts, so "stopped" with Held=2 gives kStopped.
// Unreachable and held join with "; ", and the count picks the word form: 1 estimate needs, 3
// estimates need.
TEST(TrayTooltip, SaysWhatKeepsEstimatesFromGoing) {
  const std::string lead = "Halvern Torvik Connect - ";
  struct Case {
    std::string need;
    web::Sending sending;
    std::string want;
  } cases[] = {
      {"", {}, kSending},
      {"", {.Blocker = "starting"}, lead + "waiting for the background service to start: no estimates are sent yet"},
      {"", {.Blocker = "stopped", .Unreachable = true, .Held = 2}, kStopped},
      {"", {.Blocker = "no folder"}, lead + "choose the export folder: estimates are not being sent"},
      {"", {.Blocker = "unreadable"}, lead + "the export folder cannot be read: estimates are not being sent"},
      {"", {.Unreachable = true}, kUnreachable},
      {"", {.Held = 1}, lead + "1 estimate needs attention"},
      {"", {.Unreachable = true, .Held = 3},
       lead + "Halvern cannot be reached: estimates are saved and sent later; 3 estimates need attention"},
      {"needed", {}, kSignIn},
      {"needed", {.Blocker = "stopped"}, kSignIn},
      {"expired", {.Unreachable = true}, kAgain},
      {"revoked", {.Blocker = "no folder"}, kAgain},
  };
  for (const auto& c : cases) {
    // The failure message prints every input, so a failing row can be found.
    EXPECT_EQ(trayTooltip(c.need, c.sending), c.want) << c.need << " " << c.sending.Blocker << " "
                                                       << c.sending.Unreachable << " " << c.sending.Held;
    // No tooltip is longer than the Windows notification area shows.
    EXPECT_LT(c.want.size(), 128u) << c.want;
  }
}

// With no need, a reminder is never due. With a need, it is due once at least five minutes have
// passed since the last one, and a last of 0 counts as long ago. At the boundary, exactly 5
// minutes is due and one nanosecond less is not.
TEST(SignInNagDue, Table) {
  // One minute in nanoseconds, the unit of the timestamps passed to signInNagDue.
  const int64_t min = int64_t{60} * 1000 * 1000 * 1000;
  // A fixed current time, large enough that t minus an hour stays positive.
  const int64_t t = 1'700'000'000'000'000'000;
  struct Case {
    std::string need;
    int64_t last, now;
    bool want;
  } cases[] = {
      {"", 0, t, false},
      {"", t - 10 * min, t, false},
      {"needed", 0, t, true},
      {"revoked", t - 5 * min + 1, t, false},
      {"revoked", t - 5 * min, t, true},
      {"expired", t - 60 * min, t, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signInNagDue(c.need, c.last, c.now), c.want) << c.need << " " << (c.now - c.last);
}

// A click and the Open item each unminimise and show the window. Close quits the tray once and
// asks the window to quit, which ends trayTask; the thread must be joined before it is destroyed.
TEST(StartTray, IconTooltipClickAndMenu) {
  platform::FakeTray tray;
  platform::FakeDesktopShell fake;
  base::FakeClock clock;
  shell s;
  s.tray = &tray;
  s.clock = &clock;
  s.icon = "ICON";
  s.ctx = &fake;
  startTray(s);
  // The menu is built on the tray task's thread; waiting for all three entries makes the later
  // checks see a finished setup.
  tray.AwaitMenu(3);

  EXPECT_EQ(tray.Icon(), "ICON");
  EXPECT_EQ(tray.Tooltips(), (Calls{kSending}));
  auto menu = tray.Menu();
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].label, "Open Halvern Torvik Connect");
  EXPECT_EQ(menu[0].tooltip, "Show the window");
  // Index 1 carries no label; only the first and last entries are chosen as actions below.
  EXPECT_EQ(menu[1].label, "");
  EXPECT_EQ(menu[2].label, "Close window");
  EXPECT_EQ(menu[2].tooltip, "The agent keeps running in the background");

  tray.Click();
  tray.Choose("Open Halvern Torvik Connect");
  // The click and the Open choice each produce the same two calls, so the pair appears twice.
  EXPECT_EQ(fake.Calls(), (Calls{"unminimise", "show", "unminimise", "show"}));
  tray.Choose("Close window");
  // Joining first makes the quit count final before it is checked.
  s.trayTask.join();
  EXPECT_EQ(tray.Quits(), 1);
  EXPECT_EQ(fake.Calls().back(), "quit");
}

// The icon's first words, before the first look of the reminder task,
// are of the state of now: a window just started beside no service does
// not say estimates are sent.
TEST(StartTray, TheFirstTooltipIsOfTheStateOfNow) {
  platform::FakeTray tray;
  base::FakeClock clock;
  shell s;
  s.tray = &tray;
  s.clock = &clock;
  // The sending callback reports a service still starting, so the first tooltip must come from it
  // rather than from the default sending text.
  s.sending = [] { return web::Sending{.Blocker = "starting"}; };
  startTray(s);
  tray.AwaitMenu(3);
  EXPECT_EQ(tray.Tooltips(),
            (Calls{"Halvern Torvik Connect - waiting for the background service to start: no estimates are sent yet"}));
  // quit stops the tray loop so that trayTask can be joined.
  quit(s);
  s.trayTask.join();
}

// A tooltip set before startTray is kept and applied once the icon exists. Only the last tooltip
// is checked, so this one must win over whatever startTray sets first.
TEST(StartTray, KeepsATooltipAskedForBeforeTheIconWasReady) {
  platform::FakeTray tray;
  base::FakeClock clock;
  shell s;
  s.tray = &tray;
  s.clock = &clock;
  setTrayTooltip(s, kAgain);
  startTray(s);
  tray.AwaitMenu(3);
  EXPECT_EQ(tray.Tooltips().back(), kAgain);
  quit(s);
  s.trayTask.join();
}

// Drives the reminder task over a fake clock, one pass at a time.
class Reminders : public ::testing::Test {
 protected:
  // The callbacks read need, running and unreachable under mu, because the reminder task calls
  // them from its own thread while the setters change them from the test thread.
  void SetUp() override {
    s.tray = &tray;
    s.clock = &clock;
    s.ctx = &fake;
    s.signInNeeded = [this] {
      std::lock_guard<std::mutex> lock(mu);
      return need;
    };
    s.sending = [this] {
      std::lock_guard<std::mutex> lock(mu);
      // A stopped service maps to the blocker "stopped"; a running one gives an empty blocker.
      return web::Sending{.Blocker = running ? "" : "stopped", .Unreachable = unreachable};
    };
  }
  void TearDown() override {
    // Cancelling the context is what ends askForSignIn; joining after it keeps the thread from
    // outliving the fixture's members.
    cancel();
    if (task.joinable()) task.join();
  }
  void start(bool shown) {
    s.shownForSignIn = shown;
    // shown tells the task whether the window is already visible for sign-in. Waiting for one
    // timer means the task has reached its first wait.
    task = std::thread([this] { askForSignIn(s, ctx); });
    awaitTimers(1);
  }
  void setNeed(std::string n) {
    std::lock_guard<std::mutex> lock(mu);
    need = std::move(n);
  }
  void setRunning(bool r) {
    std::lock_guard<std::mutex> lock(mu);
    running = r;
  }
  void setUnreachable(bool u) {
    std::lock_guard<std::mutex> lock(mu);
    unreachable = u;
  }
  // Moves to the next pass and waits until the task waits again: its
  // next tick is pending, and a window it brought forward has its timer
  // for leaving the top.
  void pass(base::Duration d, bool fronts) {
    clock.Advance(d);
    // A pass that fronts the window leaves two timers: the next tick, and the one that turns top
    // off again.
    awaitTimers(fronts ? 2 : 1);
  }
  void awaitTimers(size_t n) {
    // Polls up to 5000 times at 1 ms, about five seconds. If the timers never appear, the ASSERT
    // fails the test and returns from this helper.
    for (int i = 0; i < 5000 && clock.PendingTimers() < n; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(clock.PendingTimers(), n);
  }
  // Counts how many times the window was brought forward, one "top on" call each.
  size_t fronts() {
    size_t n = 0;
    for (const auto& c : fake.Calls()) n += c == "top on";
    return n;
  }

  base::FakeClock clock{1'700'000'000'000'000'000};
  platform::FakeTray tray;
  platform::FakeDesktopShell fake;
  shell s;
  std::mutex mu;
  std::string need;
  bool running = true;
  bool unreachable = false;
  // The reminder task runs under this cancellable context; cancelling it in TearDown stops the
  // task.
  std::pair<base::Context, base::CancelFunc> made = base::WithCancel(base::Context::Background());
  base::Context ctx = made.first;
  base::CancelFunc cancel = made.second;
  std::thread task;
};

// Trace: the 3 s pass sets only the tooltip. Nine 30 s steps reach 273 s with no forward. The step
// to 303 s is the first at or after five minutes and fronts the window once. The 2-second timer
// turns top off during the next nine steps, and 603 s brings the second forward.
TEST_F(Reminders, AVisibleWindowIsFirstNudgedFiveMinutesAfterTheStart) {
  setNeed("needed");
  start(true);
  pass(seconds(3), false);
  EXPECT_EQ(tray.Tooltips(), (Calls{kSignIn}));
  EXPECT_EQ(fronts(), 0u);
  for (int i = 0; i < 9; i++) pass(seconds(30), false);  // up to 273 s
  EXPECT_EQ(fronts(), 0u);
  pass(seconds(30), true);  // 303 s: the first pass at or after 5 minutes
  EXPECT_EQ(fronts(), 1u);
  EXPECT_EQ(fake.Calls(), (Calls{"unminimise", "show", "top on"}));
  for (int i = 0; i < 9; i++) pass(seconds(30), false);
  EXPECT_EQ(fronts(), 1u);
  EXPECT_EQ(fake.Calls().back(), "top off");
  pass(seconds(30), true);  // 603 s
  EXPECT_EQ(fronts(), 2u);
  // An unchanged need never sets the tooltip again.
  EXPECT_EQ(tray.Tooltips(), (Calls{kSignIn}));
}

// With the window hidden, a need that appears fronts the window on the very next pass instead of
// after five minutes, and the pass after that does not repeat it.
TEST_F(Reminders, ANeedThatArisesBringsAHiddenWindowForwardAtOnce) {
  start(false);
  pass(seconds(3), false);
  EXPECT_EQ(tray.Tooltips(), (Calls{kSending}));
  setNeed("revoked");
  pass(seconds(30), true);
  EXPECT_EQ(tray.Tooltips(), (Calls{kSending, kAgain}));
  EXPECT_EQ(fronts(), 1u);
  pass(seconds(30), false);
  EXPECT_EQ(fronts(), 1u);

  // Signed in again: the tooltip goes back, and a later need is not held
  // back by the earlier reminder.
  setNeed("");
  pass(seconds(30), false);
  EXPECT_EQ(tray.Tooltips().back(), kSending);
  setNeed("expired");
  pass(seconds(30), true);
  EXPECT_EQ(fronts(), 2u);
  EXPECT_EQ(tray.Tooltips(), (Calls{kSending, kAgain, kSending, kAgain}));
}

// Each change in running or unreachable yields exactly one new tooltip, and none of these changes
// fronts the window.
TEST_F(Reminders, TheTooltipFollowsTheService) {
  start(false);
  pass(seconds(3), false);
  setRunning(false);
  pass(seconds(30), false);
  setRunning(true);
  pass(seconds(30), false);
  setUnreachable(true);
  pass(seconds(30), false);
  EXPECT_EQ(tray.Tooltips(), (Calls{kSending, kStopped, kSending, kUnreachable}));
  EXPECT_EQ(fronts(), 0u) << "a stopped service is no sign-in need";
}

TEST_F(Reminders, EndsWithItsContext) {
  // Cancelled while it waits for its first tick, the task returns without ever setting a tooltip.
  start(false);
  cancel();
  task.join();
  EXPECT_TRUE(tray.Tooltips().empty());
}

}  // namespace
}  // namespace window
