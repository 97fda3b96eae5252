// The search for a browser and the start of its window, over the system
// facilities they need, so each can be replaced (tests fake the
// environment, the files, the registry and the program start). The table
// of browsers and the address handler are the platform's (platform/browsers.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/browsers.h"
#include "platform/registry.h"

namespace shell {

struct Browser {
  std::string Name;
  std::string Path;
  std::string Private;
};

struct System {
  std::function<std::optional<std::string>(const std::string& name)> Getenv;
  // Something is at the path and it is not a folder.
  std::function<bool(const std::string& path)> IsFile;
  std::function<base::Result<std::string>(const std::string& name)> LookPath;
  std::function<std::optional<std::string>(platform::RegistryRoot, const std::string& key, const std::string& name)>
      ReadRegistry;
  std::function<base::Outcome(const std::string& program, const std::vector<std::string>& args)> Start;
  std::function<std::string()> TempDir;
};

// The real facilities of this machine.
const System& realSystem();

// The first browser of the table found in a program folder, through a
// registered application path or on the search path; none when none is.
std::optional<Browser> findBrowser(const System& sys);
// The registered path of an executable (local machine, then current user)
// when it names a file; else empty.
std::string appPath(const System& sys, const std::string& executable);
// The installed web-view runtime's version; empty when none is recorded.
std::string runtimeVersion(const System& sys);
// Hands the address to the system's handler. Fails with
// "could not open ADDRESS: CAUSE".
base::Outcome fallback(const System& sys, const std::string& address);

// The window's arguments, exactly and in order: the ui command's window
// (1180 by 820, its profile in the temporary folder), or one of the given
// size and profile folder.
std::vector<std::string> appArgs(const Browser& b, const std::string& address, const std::string& tempDir);
std::vector<std::string> appArgs(const Browser& b, const std::string& address, const std::string& profileDir,
                                 int width, int height);

base::Outcome openWith(const System& sys, const std::string& address);
base::Outcome openAppWith(const System& sys, const std::string& address, int width, int height,
                         const std::string& profileDir);
std::string describeWith(const System& sys);

}  // namespace shell
