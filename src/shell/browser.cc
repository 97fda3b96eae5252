/*
 * Finds a Chromium-family browser and opens the panel as that browser's app window, reaching every
 * system facility through a System table so each one can be faked. realSystem binds that table to
 * the platform calls. Open, OpenAppWindow and Describe use realSystem, while the ...With variants
 * take any System. findBrowser walks the platform's browser table in order and returns the first
 * browser found. openAppWith starts that browser with appArgs and falls back to the system's
 * address handler when no browser is found or its start fails. describeWith reports the same
 * choice without starting anything.
 */
#include "shell/browser.h"

#include <array>

#include "base/path.h"
#include "platform/known_folders.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/tool_runner.h"
#include "shell/shell.h"

namespace shell {
namespace {

using platform::RegistryRoot;

// These are tried in this order for each browser; a variable that is unset or empty is skipped.
constexpr std::array<std::string_view, 3> kProgramFolderVars = {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"};

// The executable's file name is appended to this key. The key's default value (the empty value
// name) is read as the registered path.
constexpr std::string_view kAppPathsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// The web-view runtime records its version under its client id; a machine
// install first (the 32-bit view, then the native one), then a per-user one.
constexpr std::string_view kRuntimeClient = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
struct runtimeKey {
  RegistryRoot root;
  std::string_view prefix;
};
// appPath, not this table, covers application paths. Here the first key whose "pv" value is a real
// version wins.
constexpr std::array<runtimeKey, 3> kRuntimeKeys = {{
    {RegistryRoot::kLocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"},
    {RegistryRoot::kLocalMachine, "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"},
    {RegistryRoot::kCurrentUser, "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"},
}};

// The same profile folder on every start keeps the window's size and
// zoom, and keeps the panel apart from the user's own browsing.
constexpr std::string_view kProfileFolder = "ostrel-shell";

}  // namespace

// The function-local static is built once, on the first call, and shared by every public entry
// point.
const System& realSystem() {
  static const System sys{
      .Getenv = [](const std::string& name) { return platform::Getenv(name); },
      .IsFile =
          [](const std::string& path) {
            // Any Stat failure counts as no file, and so does a folder at the path.
            auto info = platform::RealFileSystem().Stat(path);
            return info.has_value() && !info->IsDir();
          },
      .LookPath = [](const std::string& name) { return platform::LookPath(name); },
      .ReadRegistry = [](RegistryRoot root, const std::string& key,
                         const std::string& name) { return platform::ReadRegistryString(root, key, name); },
      .Start = [](const std::string& program,
                  const std::vector<std::string>& args) { return platform::StartDetached(program, args); },
      .TempDir = [] { return platform::TempDir(); },
  };
  return sys;
}

// If the local machine's entry names a file that is gone, the current user's entry is still tried.
std::string appPath(const System& sys, const std::string& executable) {
  for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
    auto path = sys.ReadRegistry(root, std::string(kAppPathsKey) + executable, "");
    if (path && !path->empty() && sys.IsFile(*path)) return *path;
  }
  return "";
}

// Table order is the preference order. An earlier browser found only on the search path beats a
// later browser that sits in a program folder. Name and Private come from the table, and Path
// comes from whichever source finds the browser first.
std::optional<Browser> findBrowser(const System& sys) {
  for (const platform::BrowserKind& kind : platform::BrowserTable()) {
    Browser found{std::string(kind.Name), "", std::string(kind.Private)};
    std::string exe(kind.Executable);
    for (std::string_view var : kProgramFolderVars) {
      auto dir = sys.Getenv(std::string(var));
      if (!dir || dir->empty()) continue;
      // For example, the path is the variable's folder, then the browser's Folder, then its
      // executable.
      std::string path = base::filepath::Join(*dir, kind.Folder, exe);
      if (sys.IsFile(path)) {
        found.Path = path;
        return found;
      }
    }
    if (std::string path = appPath(sys, exe); !path.empty()) {
      found.Path = path;
      return found;
    }
    if (auto path = sys.LookPath(exe)) {
      found.Path = *path;
      return found;
    }
  }
  return std::nullopt;
}

std::string runtimeVersion(const System& sys) {
  for (const runtimeKey& k : kRuntimeKeys) {
    auto v = sys.ReadRegistry(k.root, std::string(k.prefix) + std::string(kRuntimeClient), "pv");
    if (v && !v->empty() && *v != "0.0.0.0") return *v;
  }
  return "";
}

// The platform's handler gives the program and its arguments. Only a failure to start that program
// is reported.
base::Outcome fallback(const System& sys, const std::string& address) {
  platform::HandlerCommand cmd = platform::AddressHandler(address);
  if (auto st = sys.Start(cmd.Program, cmd.Args); !st)
    return base::Fail(base::Wrap(st.error(), "could not open " + address));
  return {};
}

// The ui command's window always gets the same profile folder under the temporary folder and a
// size of 1180 by 820.
std::vector<std::string> appArgs(const Browser& b, const std::string& address, const std::string& tempDir) {
  return appArgs(b, address, base::filepath::Join(tempDir, kProfileFolder), 1180, 820);
}

std::vector<std::string> appArgs(const Browser& b, const std::string& address, const std::string& profileDir,
                                 int width, int height) {
  return {
      "--app=" + address,
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      "--user-data-dir=" + profileDir,
      "--no-first-run",
      "--no-default-browser-check",
      b.Private,
      "--disable-sync",
      "--no-service-autorun",
  };
}

// This gives the same size and profile folder as the ui command's appArgs overload, but through
// sys.TempDir.
base::Outcome openWith(const System& sys, const std::string& address) {
  return openAppWith(sys, address, 1180, 820, base::filepath::Join(sys.TempDir(), kProfileFolder));
}

// If the found browser fails to start, that error is dropped. What the caller sees is the
// fallback's result.
base::Outcome openAppWith(const System& sys, const std::string& address, int width, int height,
                         const std::string& profileDir) {
  if (auto b = findBrowser(sys)) {
    if (sys.Start(b->Path, appArgs(*b, address, profileDir, width, height))) return {};
  }
  return fallback(sys, address);
}

// The runtime version only adds detail; it does not decide which browser is named.
std::string describeWith(const System& sys) {
  auto b = findBrowser(sys);
  if (!b) return "default browser (no Chromium browser found; the panel will show an address bar)";
  std::string line = "application window via " + b->Name;
  if (std::string v = runtimeVersion(sys); !v.empty()) line += " (WebView2 runtime " + v + " present)";
  return line;
}

base::Outcome Open(const std::string& address) { return openWith(realSystem(), address); }

base::Outcome OpenAppWindow(const std::string& address, int width, int height, const std::string& profileDir) {
  return openAppWith(realSystem(), address, width, height, profileDir);
}

std::string Describe() { return describeWith(realSystem()); }

}  // namespace shell
