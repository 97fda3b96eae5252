#include "tray_icon.h"

namespace window {

namespace {
constexpr base::Duration kFirstLook = std::chrono::seconds(3);
constexpr base::Duration kTick = std::chrono::seconds(30);
constexpr int64_t kNagEvery = std::chrono::nanoseconds(std::chrono::minutes(5)).count();
}  // namespace

std::string trayTooltip(const std::string& need, const std::string& notSending) {
  if (need.empty() && notSending == "stopped")
    return "Halvern Torvik Connect - the background service is not running: estimates are not being sent";
  if (need.empty() && notSending == "no folder")
    return "Halvern Torvik Connect - choose the export folder: estimates are not being sent";
  if (need.empty() && notSending == "unreadable")
    return "Halvern Torvik Connect - the export folder cannot be read: estimates are not being sent";
  if (need.empty()) return "Halvern Torvik Connect - sending estimates automatically";
  if (need == "needed") return "Halvern Torvik Connect - sign in to start sending estimates";
  return "Halvern Torvik Connect - sign in again: estimates are not being sent";
}

void setTrayTooltip(shell& s, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.tooltip = text;
  }
  s.tray->SetTooltip(text);
}

void startTray(shell& s) {
  s.trayTask = std::thread([&s] {
    s.tray->Run([&s] {
      s.tray->SetIcon(s.icon);
      // The reminder task may have spoken before the icon was ready; its
      // word is newer than the first tooltip and must not be overwritten.
      std::string tip;
      {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.tooltip.empty()) s.tooltip = trayTooltip("", "");
        tip = s.tooltip;
      }
      s.tray->SetTooltip(tip);
      s.tray->OnLeftClick([&s] { show(s); });
      s.tray->AddMenuItem("Open Halvern Torvik Connect", "Show the window", [&s] { show(s); });
      s.tray->AddSeparator();
      s.tray->AddMenuItem("Close window", "The agent keeps running in the background", [&s] { quit(s); });
    });
  });
}

bool signInNagDue(const std::string& need, int64_t last, int64_t now) {
  if (need.empty()) return false;
  return last == 0 || now - last >= kNagEvery;
}

void askForSignIn(shell& s, const base::Context& ctx) {
  base::Clock& clock = *s.clock;
  int64_t last = s.shownForSignIn ? clock.NowUnixNanos() : 0;
  if (ctx.Wait(clock, kFirstLook)) return;
  base::Duration next = clock.Monotonic() + kTick;
  bool first = true;
  std::string previous;
  for (;;) {
    std::string need = s.signInNeeded ? s.signInNeeded() : "";
    std::string tip = trayTooltip(need, s.notSending ? s.notSending() : "");
    if (first || tip != previous) setTrayTooltip(s, tip);
    first = false;
    previous = tip;
    int64_t now = clock.NowUnixNanos();
    if (signInNagDue(need, last, now)) {
      front(s);
      last = now;
    }
    base::Duration wait = next - clock.Monotonic();
    if (wait < base::Duration(0)) wait = base::Duration(0);
    if (ctx.Wait(clock, wait)) return;
    // Like a ticker, a late pass drops the ticks it missed.
    base::Duration mono = clock.Monotonic();
    while (next <= mono) next += kTick;
    if (need.empty()) last = 0;
  }
}

}  // namespace window
