// What the window tells the user and the log when a link of the loaded page
// (a navigation to anything but the page itself) is answered with an error:
// the page stays, the user is told in a sentence of the window's own, and
// the log gets the error's text. One wording for every shell.
#pragma once

#include <string>

namespace platform {

struct PageRefusal {
  std::string primary;    // the dialog's heading
  std::string secondary;  // the dialog's text
  std::string line;       // the log's line
};

// uri is the navigation's address, body the error reply's body, of which
// only the first line (at most 300 bytes) goes into the log's line.
PageRefusal RefusedNavigation(const std::string& uri, const std::string& body);

}  // namespace platform
