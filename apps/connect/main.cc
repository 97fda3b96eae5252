#include <iostream>

#include "config/config.h"
#include "connect.h"
#include "platform/known_folders.h"
#include "platform/local_zone.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  platform::UseLocalZone();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto shell = platform::NewDesktopShell();
  auto tray = platform::NewTray();
  window::Deps d{*shell, *tray, nullptr, config::DefaultDir(), platform::UserCacheDir(),
                 platform::TempDir(), std::cout, std::cerr};
  int rc = window::Main(args, d);
  // The icon's last clean-up is queued for GTK's thread, which has stopped;
  // the process ends here, so the tray is not torn down.
  (void)tray.release();
  return rc;
}
