// The browsers as Linux packages install them. Linux has no program folder
// variables and no registry, so the search path finds them; Chromium itself
// comes last, as the browser most distributions carry.
#include "platform/browsers.h"

namespace platform {

const std::vector<BrowserKind>& BrowserTable() {
  static const std::vector<BrowserKind> table = {
      {"Edge", "microsoft-edge", "microsoft/msedge", "--inprivate"},
      {"Chrome", "google-chrome", "google/chrome", "--incognito"},
      {"Brave", "brave-browser", "BraveSoftware/Brave-Browser", "--incognito"},
      {"Vivaldi", "vivaldi", "vivaldi", "--incognito"},
      {"Chromium", "chromium", "chromium", "--incognito"},
  };
  return table;
}

HandlerCommand AddressHandler(const std::string& address) { return {"xdg-open", {address}}; }

}  // namespace platform
