// The desktop window program: one window showing the control panel page,
// backed by a panel in observer mode in this process, and an icon in the
// notification area. It never scans, converts or delivers; it shows the
// service's work and writes the shop's choices into "config.json".
//
// Exit status 1 after a fatal start-up error, 0 when the user quits (or
// when another instance already runs; that one is shown instead).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/desktop_shell.h"
#include "platform/tray.h"

namespace window {

struct Deps {
  platform::DesktopShell& shell;
  platform::Tray& tray;
  base::Clock* clock;  // none means the system clock
  std::string configDir;  // the service's configuration directory
  std::string cacheDir;   // the user's cache folder; empty when unknown
  std::string tempDir;
  std::ostream& out;
  std::ostream& err;
  bool capture = true;  // copy standard output and error into the log
};

int Main(const std::vector<std::string>& args, Deps& d);

// "-tray" in the first place, exactly.
bool trayFlag(const std::vector<std::string>& args);

}  // namespace window
