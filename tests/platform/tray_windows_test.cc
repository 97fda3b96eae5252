// The notification-area icon on the system's own shell, under a virtual
// display: added with its tooltip, the tooltip changed, removed on Quit.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/tray.h"
#include "platform/tray_windows.h"

namespace platform {
namespace {

// Polls done every 10 ms, 500 times (about five seconds), then checks once more, so a condition
// met right at the end still counts.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The icon's bytes, read from the source tree under OSTREL_TEST_SRCDIR or else from the working
// folder; empty when the file cannot be opened.
std::string icon() {
  std::ifstream in(std::string(std::getenv("OSTREL_TEST_SRCDIR") ? std::getenv("OSTREL_TEST_SRCDIR") : ".") +
                       "/apps/connect/icon.ico",
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TrayWindows, AddsTheIconAndChangesItsTooltip) {
  auto tray = NewTray();
  tray->SetTooltip("set before the icon exists");
  tray->SetIcon(icon());
  tray->AddMenuItem("Open", "Show the window", [] {});
  tray->AddSeparator();
  bool ready = false;
  std::thread run([&] { tray->Run([&] { ready = true; }); });

  // Run works on another thread, so the test polls until the shell reports the icon as added; by
  // then Run's ready callback must have fired.
  ASSERT_TRUE(eventually([&] { return AcceptedBySystem(*tray).added; }));
  EXPECT_TRUE(ready);
  // A tooltip set before Run must still reach the system when the icon is added.
  EXPECT_EQ(AcceptedBySystem(*tray).tooltip, "set before the icon exists");

  tray->SetTooltip("Halvern Torvik Connect - sign in again: estimates are not being sent");
  EXPECT_TRUE(eventually([&] {
    return AcceptedBySystem(*tray).tooltip == "Halvern Torvik Connect - sign in again: estimates are not being sent";
  }));

  tray->Quit();
  run.join();
  EXPECT_FALSE(AcceptedBySystem(*tray).added);
  tray->SetTooltip("after the end");  // does nothing, and nothing breaks
}

}  // namespace
}  // namespace platform
