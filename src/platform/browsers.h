// Where this platform's Chromium-family browsers install themselves, and the
// system's own handler for a web address: the facts the browser window
// search needs, each platform naming its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One row of the browser table: where the browser installs itself and the
// option that opens a private window.
struct BrowserKind {
  std::string_view Name;
  std::string_view Executable;
  std::string_view Folder;  // below a program folder
  std::string_view Private;
};

// The browsers looked for, in order.
const std::vector<BrowserKind>& BrowserTable();

// The system's handler for a web address, as a program and its arguments.
struct HandlerCommand {
  std::string Program;
  std::vector<std::string> Args;
};
HandlerCommand AddressHandler(const std::string& address);

}  // namespace platform
