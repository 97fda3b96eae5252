// The notification-area icon and the sign-in reminders. The tooltip says in
// one line whether estimates are being sent; while a sign-in is needed the
// reminder task brings the window forward every 5 minutes, hidden or not.
#pragma once

#include <string>

#include "base/context.h"
#include "window.h"

namespace window {

// The tooltip for a sign-in need and what keeps estimates from going out
// (web::Server::SendingNow): a sign-in need speaks first, then why nothing
// is sent at all, then the backend out of reach and the estimates held.
std::string trayTooltip(const std::string& need, const web::Sending& sending);
// The tooltip for the state of now, read through the shell's functions.
std::string trayTooltipNow(shell& s);
// Starts the icon in a task of its own and returns at once; once the icon
// is ready it gets the image, the latest tooltip (the one of now when none
// was asked for yet), the left click (show) and the menu.
void startTray(shell& s);
// Asks the icon for a tooltip; kept until the icon is ready.
void setTrayTooltip(shell& s, const std::string& text);
// The reminder task: 3 seconds after the start and then every 30 seconds it
// reads the sign-in need and the service's state, updates the tooltip when
// it changed and
// brings the window forward when a reminder is due. Returns when ctx ends.
void askForSignIn(shell& s, const base::Context& ctx);
// Whether a reminder is due: never without a need; otherwise when none was
// given yet (last is 0) or the last is at least 5 minutes old. Times are
// Unix nanoseconds.
bool signInNagDue(const std::string& need, int64_t last, int64_t now);

}  // namespace window
