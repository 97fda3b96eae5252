// The browser application window of the ui command: the panel opened as an
// app window of an installed Chromium-family browser, with a private profile
// of its own, or through the system's handler for web addresses when no such
// browser is found. The window is a separate process that is never watched
// or closed by us.
#pragma once

#include <string>

#include "base/error.h"

namespace shell {

// Starts a window on address and returns without waiting for it. Fails only
// when neither a browser nor the system's handler could be started.
base::Outcome Open(const std::string& address);

// The desktop window program's page: the same kind of window, width by
// height, with the browser profile kept in profileDir (the program's own
// web-view data folder). Fails as Open does.
base::Outcome OpenAppWindow(const std::string& address, int width, int height, const std::string& profileDir);

// One line telling how the panel will be shown.
std::string Describe();

}  // namespace shell
