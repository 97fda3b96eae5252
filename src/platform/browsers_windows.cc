// The browsers where their Windows installers put them, below the program
// folders or the user's local application folder, and the system's handler
// for web addresses, run from the system folder.
#include "platform/browsers.h"
#include "platform/process_start_windows.h"

namespace platform {

const std::vector<BrowserKind>& BrowserTable() {
  static const std::vector<BrowserKind> table = {
      {"Edge", "msedge.exe", "Microsoft\\Edge\\Application", "--inprivate"},
      {"Chrome", "chrome.exe", "Google\\Chrome\\Application", "--incognito"},
      {"Brave", "brave.exe", "BraveSoftware\\Brave-Browser\\Application", "--incognito"},
      {"Vivaldi", "vivaldi.exe", "Vivaldi\\Application", "--incognito"},
  };
  return table;
}

HandlerCommand AddressHandler(const std::string& address) {
  return {SystemFolder() + "\\rundll32.exe", {"url.dll,FileProtocolHandler", address}};
}

}  // namespace platform
