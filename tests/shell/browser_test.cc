#include "shell/browser.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "base/path.h"

namespace shell {
namespace {

using platform::RegistryRoot;

// The fake machine's folders, in the platform's own form.
#ifdef _WIN32
const std::string kProgramFiles = "C:\\pf", kLocal = "C:\\local", kTemp = "C:\\tmp\\u";
#else
const std::string kProgramFiles = "/pf", kLocal = "/local", kTemp = "/tmp/u";
#endif

std::string under(const std::string& dir, std::string_view name) {
  return dir + base::filepath::kSeparator + std::string(name);
}

// A machine made of maps: variables, files, programs on the search path and
// registry values; every start is recorded and may be made to fail.
struct fakeMachine {
  std::map<std::string, std::string> env;
  std::set<std::string> files;
  std::map<std::string, std::string> onPath;
  std::map<std::pair<RegistryRoot, std::string>, std::string> registry;  // key + "|" + value name
  std::set<std::string> failing;
  std::vector<std::pair<std::string, std::vector<std::string>>> started;

  System sys() {
    return {
        .Getenv = [this](const std::string& n) -> std::optional<std::string> {
          auto it = env.find(n);
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        .IsFile = [this](const std::string& p) { return files.count(p) > 0; },
        .LookPath = [this](const std::string& n) -> base::Result<std::string> {
          auto it = onPath.find(n);
          if (it == onPath.end()) return base::Fail("exec: \"" + n + "\": executable file not found in $PATH");
          return it->second;
        },
        .ReadRegistry = [this](RegistryRoot root, const std::string& key,
                               const std::string& name) -> std::optional<std::string> {
          auto it = registry.find({root, key + "|" + name});
          if (it == registry.end()) return std::nullopt;
          return it->second;
        },
        .Start = [this](const std::string& p, const std::vector<std::string>& args) -> base::Outcome {
          if (failing.count(p)) return base::Fail("fork/exec " + p + ": permission denied");
          started.push_back({p, args});
          return {};
        },
        .TempDir = [] { return kTemp; },
    };
  }
};

std::string exe(std::string_view name) {
  for (const auto& k : platform::BrowserTable())
    if (k.Name == name) return std::string(k.Executable);
  ADD_FAILURE() << "no browser " << name;
  return "";
}

std::string folder(std::string_view name) {
  for (const auto& k : platform::BrowserTable())
    if (k.Name == name) return std::string(k.Folder);
  return "";
}

TEST(Browser, ChromeUnderLocalAppFolderOnlyIsFoundAndOpenedIncognito) {
  fakeMachine m;
  m.env = {{"ProgramFiles", kProgramFiles}, {"ProgramFiles(x86)", ""}, {"LOCALAPPDATA", kLocal}};
  std::string path = under(under(kLocal, folder("Chrome")), exe("Chrome"));
  m.files.insert(path);
  System sys = m.sys();

  EXPECT_EQ(describeWith(sys), "application window via Chrome");
  ASSERT_TRUE(openWith(sys, "http://127.0.0.1:8733/"));
  ASSERT_EQ(m.started.size(), 1u);
  EXPECT_EQ(m.started[0].first, path);
  std::vector<std::string> want = {"--app=http://127.0.0.1:8733/",
                                   "--window-size=1180,820",
                                   "--user-data-dir=" + under(kTemp, "ostrel-shell"),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--incognito",
                                   "--disable-sync",
                                   "--no-service-autorun"};
  EXPECT_EQ(m.started[0].second, want);
}

TEST(Browser, SearchOrderIsTableOrderThenFolderRegistryAndPath) {
  // Edge on the search path wins over Chrome in a program folder: the
  // browser's row comes first, however it is found.
  fakeMachine m;
  m.env = {{"ProgramFiles", kProgramFiles}};
  m.files.insert(under(under(kProgramFiles, folder("Chrome")), exe("Chrome")));
  m.onPath[exe("Edge")] = "/usr/bin/" + exe("Edge");
  auto b = findBrowser(m.sys());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Name, "Edge");
  EXPECT_EQ(b->Private, "--inprivate");
  EXPECT_EQ(b->Path, "/usr/bin/" + exe("Edge"));

  // Within one browser a registered application path comes before the
  // search path, and one that names no file is passed over.
  fakeMachine r;
  std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + exe("Brave");
  r.registry[{RegistryRoot::kLocalMachine, key + "|"}] = "/gone/brave";
  r.registry[{RegistryRoot::kCurrentUser, key + "|"}] = "/user/brave";
  r.files.insert("/user/brave");
  r.onPath[exe("Brave")] = "/usr/bin/brave";
  b = findBrowser(r.sys());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Name, "Brave");
  EXPECT_EQ(b->Path, "/user/brave");
}

TEST(Browser, NoBrowserHandsTheAddressToTheSystemHandler) {
  fakeMachine m;
  System sys = m.sys();
  EXPECT_EQ(describeWith(sys), "default browser (no Chromium browser found; the panel will show an address bar)");
  ASSERT_TRUE(openWith(sys, "http://127.0.0.1:9/"));
  ASSERT_EQ(m.started.size(), 1u);
  platform::HandlerCommand h = platform::AddressHandler("http://127.0.0.1:9/");
  EXPECT_EQ(m.started[0].first, h.Program);
  EXPECT_EQ(m.started[0].second, h.Args);
  EXPECT_EQ(h.Args.back(), "http://127.0.0.1:9/");
}

TEST(Browser, BrowserThatDoesNotStartFallsBackAndAFailingHandlerIsReported) {
  fakeMachine m;
  m.onPath[exe("Vivaldi")] = "/opt/vivaldi";
  m.failing.insert("/opt/vivaldi");
  ASSERT_TRUE(openWith(m.sys(), "http://127.0.0.1:9/"));
  ASSERT_EQ(m.started.size(), 1u);
  EXPECT_EQ(m.started[0].first, platform::AddressHandler("x").Program);

  m.failing.insert(platform::AddressHandler("x").Program);
  m.started.clear();
  auto st = openWith(m.sys(), "http://127.0.0.1:9/");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "could not open http://127.0.0.1:9/: fork/exec " + platform::AddressHandler("x").Program +
                                      ": permission denied");
}

TEST(Browser, RuntimeVersionSkipsEmptyAndZeroValues) {
  const std::string client = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::string wow = "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + client + "|pv";
  const std::string native = "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + client + "|pv";
  struct row {
    std::map<std::pair<RegistryRoot, std::string>, std::string> values;
    std::string want;
  };
  std::vector<row> rows = {
      {{}, ""},
      {{{{RegistryRoot::kLocalMachine, wow}, "0.0.0.0"}, {{RegistryRoot::kLocalMachine, native}, "120.0.1"}},
       "120.0.1"},
      {{{{RegistryRoot::kLocalMachine, wow}, ""}, {{RegistryRoot::kCurrentUser, native}, "121.2"}}, "121.2"},
      {{{{RegistryRoot::kLocalMachine, wow}, "119.0"}, {{RegistryRoot::kLocalMachine, native}, "120.0.1"}}, "119.0"},
      {{{{RegistryRoot::kCurrentUser, wow}, "9.9"}}, ""},  // the 32-bit view is read for the machine only
  };
  for (const auto& r : rows) {
    fakeMachine m;
    m.registry = r.values;
    EXPECT_EQ(runtimeVersion(m.sys()), r.want);
  }

  fakeMachine m;
  m.registry = rows[1].values;
  m.onPath[exe("Edge")] = "/e";
  EXPECT_EQ(describeWith(m.sys()), "application window via Edge (WebView2 runtime 120.0.1 present)");
}

}  // namespace
}  // namespace shell
