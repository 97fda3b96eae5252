// What the system accepted of a Windows notification-area icon: whether it
// was added and the tooltip it last took. The system has no call to read an
// icon back, so tests of the icon look here. Windows only.
#pragma once

#include <string>

#include "platform/tray.h"

namespace platform {

struct TrayAccepted {
  bool added = false;
  std::string tooltip;
};

// REQUIRES: tray came from NewTray.
TrayAccepted AcceptedBySystem(Tray& tray);

}  // namespace platform
