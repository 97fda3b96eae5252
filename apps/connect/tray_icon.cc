/*
 * Builds the one-line tooltip from the sign-in need and the service's sending state, and runs the
 * icon and the reminder loop. startTray starts the icon on its own thread. askForSignIn runs on
 * another thread and refreshes the tooltip and nudges the window. Both share s.tooltip under s.mu.
 * Whichever text was stored last wins, even one stored before the icon was ready.
 */
#include "tray_icon.h"

#include <vector>

namespace window {

namespace {
constexpr base::Duration kFirstLook = std::chrono::seconds(3);
constexpr base::Duration kTick = std::chrono::seconds(30);
// Kept in nanoseconds to compare directly with NowUnixNanos differences: 5 minutes is
// 300,000,000,000.
constexpr int64_t kNagEvery = std::chrono::nanoseconds(std::chrono::minutes(5)).count();
}  // namespace

std::string trayTooltip(const std::string& need, const web::Sending& sending) {
  const std::string lead = "Halvern Torvik Connect - ";
  // The order of tests sets precedence. "needed" gets the first-time wording, and any other
  // non-empty need gets the sign-in-again wording. Blockers are looked at only when no sign-in is
  // needed.
  if (need == "needed") return lead + "sign in to start sending estimates";
  if (!need.empty()) return lead + "sign in again: estimates are not being sent";
  const std::string& b = sending.Blocker;
  if (b == "starting") return lead + "waiting for the background service to start: no estimates are sent yet";
  if (b == "stopped") return lead + "the background service is not running: estimates are not being sent";
  if (b == "no folder") return lead + "choose the export folder: estimates are not being sent";
  if (b == "unreadable") return lead + "the export folder cannot be read: estimates are not being sent";
  // Without a blocker the remaining conditions combine. Unreachable with Held 3 gives two parts
  // joined by "; ".
  std::vector<std::string> parts;
  if (sending.Unreachable) parts.push_back("Halvern cannot be reached: estimates are saved and sent later");
  if (sending.Held == 1) parts.push_back("1 estimate needs attention");
  if (sending.Held > 1) parts.push_back(std::to_string(sending.Held) + " estimates need attention");
  if (parts.empty()) return lead + "sending estimates automatically";
  std::string tip = lead + parts[0];
  for (size_t i = 1; i < parts.size(); i++) tip += "; " + parts[i];
  return tip;
}

std::string trayTooltipNow(shell& s) {
  // A missing function counts as no need, and as a default Sending.
  return trayTooltip(s.signInNeeded ? s.signInNeeded() : "", s.sending ? s.sending() : web::Sending{});
}

void setTrayTooltip(shell& s, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.tooltip = text;
  }
  // Stored under the lock first, so the icon's ready callback picks up this text if the icon was
  // not ready yet.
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
        tip = s.tooltip;
      }
      // Never a word of sending before anything was looked at.
      if (tip.empty()) {
        // Computed without holding s.mu. The re-check under the lock keeps any tooltip the
        // reminder task stored meanwhile.
        std::string now = trayTooltipNow(s);
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.tooltip.empty()) s.tooltip = now;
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
  // A window shown from the start sets last to now, so the first nudge waits the full 5 minutes.
  // Otherwise last is 0, and an existing need nudges on the first pass.
  int64_t last = s.shownForSignIn ? clock.NowUnixNanos() : 0;
  // Wait returns true once ctx has ended, and the task then returns.
  if (ctx.Wait(clock, kFirstLook)) return;
  base::Duration next = clock.Monotonic() + kTick;
  bool first = true;
  std::string previous;
  for (;;) {
    std::string need = s.signInNeeded ? s.signInNeeded() : "";
    std::string tip = trayTooltip(need, s.sending ? s.sending() : web::Sending{});
    // The tray is only called on the first pass or when the text changed.
    if (first || tip != previous) setTrayTooltip(s, tip);
    first = false;
    previous = tip;
    int64_t now = clock.NowUnixNanos();
    if (signInNagDue(need, last, now)) {
      front(s);
      last = now;
    }
    base::Duration wait = next - clock.Monotonic();
    // A pass that ran past the tick waits zero rather than a negative time.
    if (wait < base::Duration(0)) wait = base::Duration(0);
    if (ctx.Wait(clock, wait)) return;
    // Like a ticker, a late pass drops the ticks it missed.
    base::Duration mono = clock.Monotonic();
    while (next <= mono) next += kTick;
    // Once the need is gone, last returns to 0, so a later need nudges at once.
    if (need.empty()) last = 0;
  }
}

}  // namespace window
