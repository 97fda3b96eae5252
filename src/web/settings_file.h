// The panel settings file "settings.json": the folder last chosen in a
// panel of this user and whether it was being watched, so the next panel
// (the ui command or the desktop window) can start on it when nothing else
// names a folder. It lives with the user's configuration, not the service's.
#pragma once

#include <string>

#include "base/error.h"

namespace web {

struct Settings {
  std::string Dir;
  bool Watching = false;
};

// "settings.json" in $OSTREL_CONFIG_DIR when that is set and not empty,
// else in the folder "ostrel" of the user's configuration folder; fails
// when that folder is unknown.
base::Result<std::string> settingsPath();
// The stored settings; any failure (no path, no file, bad JSON) gives an
// empty folder and watching off.
Settings LoadSettings();
// Writes the file whole (folders created, mode 0600, replaced atomically).
base::Outcome SaveSettings(const std::string& folder, bool watching);

}  // namespace web
