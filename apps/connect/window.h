// The window's state and its few operations. The shell hands over its
// context once the window exists; until then every operation is skipped, so
// a second start or a reminder that comes early does nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "platform/desktop_shell.h"
#include "platform/tray.h"
#include "web/service_view.h"

namespace window {

inline constexpr char kProduct[] = "Halvern Torvik Connect";
inline constexpr int kWidth = 1120, kHeight = 780;
inline constexpr int kMinWidth = 640, kMinHeight = 480;

struct shell {
  std::atomic<platform::WindowContext*> ctx{nullptr};
  // The control panel's sign-in need: empty, "needed", "expired" or "revoked".
  std::function<std::string()> signInNeeded;
  // What keeps estimates from going out (web::Server::SendingNow; the
  // tooltip must not say estimates are sent while they are not); none
  // means nothing does.
  std::function<web::Sending()> sending;
  // The window was visible from the start; the reminders then wait their
  // full period before the first nudge.
  bool shownForSignIn = false;

  platform::Tray* tray = nullptr;
  base::Clock* clock = nullptr;
  std::string icon;  // the icon image for the notification area

  // Below: owned by the operations in window.cc and tray_icon.cc.
  std::mutex mu;
  std::unique_ptr<base::Timer> offTop;  // takes "always on top" off again
  std::string tooltip;                  // the latest tooltip asked for
  bool trayEnded = false;
  bool quitEarly = false;  // quit asked before the window existed
  bool showEarly = false;  // show asked before the window existed
  std::thread trayTask, reminderTask;
};

// Unminimises and shows the window; asked before the window exists, it is
// shown by startup.
void show(shell& s);
// show, then keeps the window on top of the others for 2 seconds.
void front(shell& s);
// Sizes the window for the screen it is on (see fitWindow) and centres it,
// unless the full size fits.
void fit(shell& s);
// The window size for a screen: 40 narrower and 90 lower than the screen,
// at most 1120 by 780 and at least 640 by 480; an unknown size keeps the
// full one.
std::pair<int, int> fitWindow(const platform::Screen& screen);
// Ends the icon (once) and the window, which ends the program.
void quit(shell& s);
// The start-up callback: keeps the context, fits the window, starts the icon
// and the reminder task (which runs until reminders ends).
void startup(shell& s, platform::WindowContext& ctx, const base::Context& reminders);
// Waits for the icon and reminder tasks. REQUIRES: the reminder context has
// ended.
void endTasks(shell& s);

// Where the web view keeps its data: "Halvern Torvik Connect/webview" in the
// user's cache folder, else "halvern-torvik-connect-webview" in the
// temporary folder. The log goes into "logs" beside it.
std::string webviewDir(const std::string& cacheDir, const std::string& tempDir);

}  // namespace window
