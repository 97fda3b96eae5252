// The browsers as Linux packages install them. Linux has no program folder
// variables and no registry, so the search path finds them; Chromium itself
// comes last, as the browser most distributions carry.
#include "shell/browser.h"

namespace shell {

const std::vector<BrowserKind>& browserTable() {
  static const std::vector<BrowserKind> table = {
      {"Edge", "microsoft-edge", "microsoft/msedge", "--inprivate"},
      {"Chrome", "google-chrome", "google/chrome", "--incognito"},
      {"Brave", "brave-browser", "BraveSoftware/Brave-Browser", "--incognito"},
      {"Vivaldi", "vivaldi", "vivaldi", "--incognito"},
      {"Chromium", "chromium", "chromium", "--incognito"},
  };
  return table;
}

HandlerCommand handlerCommand(const std::string& address) { return {"xdg-open", {address}}; }

}  // namespace shell
