/*
 * Window operations shared by the shell's callbacks, the icon thread and the reminder thread.
 * startup publishes the window context in s.ctx. Until then, show and quit only record their
 * request in showEarly or quitEarly, under s.mu. startup reads those flags under the same lock it
 * stores the context in, so no request is lost between the two. endTasks ends the icon, joins both
 * threads and clears the context.
 */
#include "window.h"

#include <algorithm>

#include "base/path.h"
#include "tray_icon.h"

namespace window {

void show(shell& s) {
  platform::WindowContext* ctx;
  {
    // A second start during a hidden start-up asks before the window
    // exists; startup shows it then.
    std::lock_guard<std::mutex> lock(s.mu);
    // Reading ctx and setting the flag under s.mu, which startup also holds while storing ctx,
    // means each request either sees the context or is seen by startup.
    ctx = s.ctx.load();
    if (!ctx) s.showEarly = true;
  }
  if (!ctx) return;
  ctx->Unminimise();
  ctx->Show();
}

void front(shell& s) {
  // Unlike show, front records nothing for startup when the window does not exist yet.
  platform::WindowContext* ctx = s.ctx.load();
  if (!ctx) return;
  show(s);
  ctx->SetAlwaysOnTop(true);
  // A window that stayed on top would cover the user's other work; two
  // seconds are enough to be noticed. A newer nudge replaces the timer.
  auto timer = s.clock->AfterFunc(std::chrono::seconds(2), [ctx] { ctx->SetAlwaysOnTop(false); });
  std::lock_guard<std::mutex> lock(s.mu);
  s.offTop = std::move(timer);
}

std::pair<int, int> fitWindow(const platform::Screen& screen) {
  auto clamp = [](int screenSize, int margin, int full, int least) {
    // A screen of unknown size (zero or less) keeps the full size.
    if (screenSize <= 0) return full;
    // A 1366 by 768 screen gives a width of min(1120, 1326) = 1120 and a height of max(480,
    // min(780, 678)) = 678.
    return std::max(least, std::min(full, screenSize - margin));
  };
  return {clamp(screen.width, 40, kWidth, kMinWidth), clamp(screen.height, 90, kHeight, kMinHeight)};
}

void fit(shell& s) {
  platform::WindowContext* ctx = s.ctx.load();
  if (!ctx) return;
  auto screens = ctx->Screens();
  if (!screens || screens->empty()) return;
  const platform::Screen* chosen = nullptr;
  // The last screen marked current wins; failing that, the first primary; failing that, the first
  // screen.
  for (const auto& sc : *screens)
    if (sc.current) chosen = &sc;
  if (!chosen)
    for (const auto& sc : *screens)
      if (sc.primary) {
        chosen = &sc;
        break;
      }
  if (!chosen) chosen = &screens->front();
  auto [w, h] = fitWindow(*chosen);
  // When the full size fits, the window keeps the size it opened with and is not centred.
  if (w == kWidth && h == kHeight) return;
  ctx->SetSize(w, h);
  ctx->Centre();
}

void quit(shell& s) {
  bool endTray = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // trayEnded makes the tray's Quit happen once across quit and endTasks.
    endTray = !s.trayEnded;
    s.trayEnded = true;
  }
  if (endTray && s.tray) s.tray->Quit();
  platform::WindowContext* ctx;
  {
    // A quit that comes before the window exists is kept for startup.
    std::lock_guard<std::mutex> lock(s.mu);
    ctx = s.ctx.load();
    if (!ctx) s.quitEarly = true;
  }
  if (ctx) ctx->Quit();
}

void startup(shell& s, platform::WindowContext& ctx, const base::Context& reminders) {
  bool showNow;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.ctx.store(&ctx);
    // A quit asked earlier ends the window at once, before fitting, the icon or the reminders
    // start.
    if (s.quitEarly) {
      ctx.Quit();
      return;
    }
    showNow = s.showEarly;
  }
  fit(s);
  if (showNow) show(s);
  startTray(s);
  // The thread holds s by reference. endTasks joins it, which returns only once the reminders
  // context has ended.
  s.reminderTask = std::thread([&s, reminders] { askForSignIn(s, reminders); });
}

void endTasks(shell& s) {
  bool endTray = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    endTray = !s.trayEnded;
    s.trayEnded = true;
    // Releases any pending on-top timer while holding the lock that front also takes.
    s.offTop.reset();
  }
  if (endTray && s.tray) s.tray->Quit();
  if (s.reminderTask.joinable()) s.reminderTask.join();
  if (s.trayTask.joinable()) s.trayTask.join();
  // Cleared after the joins, so later show, front or fit calls do nothing.
  s.ctx.store(nullptr);
}

std::string webviewDir(const std::string& cacheDir, const std::string& tempDir) {
  if (!cacheDir.empty()) return base::filepath::Join(cacheDir, kProduct, "webview");
  return base::filepath::Join(tempDir, "halvern-torvik-connect-webview");
}

}  // namespace window
