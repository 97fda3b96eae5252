// The window program as a shop starts it, without a console, under Wine,
// which has no WebView2 runtime: the page opens in the installed browser's
// application window (a stand-in Chrome that shows the page it read from
// the panel's address), "window.log" says why in one line, a second start
// only brings that window back and ends, and the end of the session closes
// the program and its browser window.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_start_windows.h"
#include "storetest/env.h"
#include "storetest/eventually.h"
#include "storetest/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, sep);) out.push_back(part);
  return out;
}

// The stand-in browser's window, once it shows the panel's page.
HWND browserWindow() { return FindWindowW(L"OstrelStandInBrowser", L"Halvern Torvik Connect"); }

std::string browserTitle() {
  HWND w = FindWindowW(L"OstrelStandInBrowser", nullptr);
  if (!w) return "(no window)";
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  return fs::path(text).string();
}

struct program {
  platform::Started p{};
  bool started = false;

  explicit program(const std::vector<std::string>& args = {}) {
    // No standard streams and no console: a window program as Explorer or
    // the service starts it.
    auto s = platform::StartProcess(OSTREL_CONNECT_EXE, args, "", {});
    EXPECT_TRUE(s) << "could not start the program: " << (s ? 0 : s.error());
    if (!s) return;
    p = *s;
    started = true;
  }
  ~program() {
    if (!started) return;
    if (WaitForSingleObject(p.process, 0) == WAIT_TIMEOUT) TerminateProcess(p.process, 99);
    CloseHandle(p.thread);
    CloseHandle(p.process);
  }
  // Its exit code once it has ended; -1 when it has not in time.
  int exitCode() {
    if (!started || WaitForSingleObject(p.process, 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(p.process, &code);
    return static_cast<int>(code);
  }
};

class WindowProgram : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "cache", "settings", "pf", "local/Google/Chrome/Application"})
      fs::create_directories(root() / d);
    fs::copy_file(OSTREL_STAND_IN_BROWSER, root() / "local/Google/Chrome/Application/chrome.exe");
    // The programs' folders of this test, and a machine whose only browser
    // is the stand-in Chrome in the user's own program folder.
    env("OSTREL_PROGRAMDATA", root() / "data");
    env("XDG_CACHE_HOME", root() / "cache");
    env("OSTREL_CONFIG_DIR", root() / "settings");
    env("ProgramFiles", root() / "pf");
    env("ProgramFiles(x86)", root() / "pf");
    env("LOCALAPPDATA", root() / "local");
    env("OSTREL_STAND_IN_RECORD", record());
    env("OSTREL_STAND_IN_WINDOW", "1");
  }
  void env(const std::string& name, const fs::path& value) {
    saved_.emplace_back(std::make_unique<storetest::ScopedEnv>(name, value.string().c_str()));
  }
  fs::path root() const { return fs::path(tmp_.path()); }
  fs::path record() const { return root() / "browser-starts.txt"; }
  fs::path log() const { return root() / "cache/Halvern Torvik Connect/logs/window.log"; }
  fs::path webview() const { return root() / "cache/Halvern Torvik Connect/webview"; }

  storetest::TempDir tmp_;
  std::vector<std::unique_ptr<storetest::ScopedEnv>> saved_;
};

TEST_F(WindowProgram, WithoutTheRuntimeThePageOpensInTheBrowserWindow) {
  program first;
  // Starting two programs under Wine on a busy machine can take a while.
  ASSERT_TRUE(storetest::Eventually([] { return browserWindow() != nullptr; }, std::chrono::seconds(90)))
      << "no browser window shows the page; the stand-in's title: " << browserTitle() << "\nstarts:\n"
      << readFile(record()) << "log:\n"
      << readFile(log());
  HWND w = browserWindow();
  EXPECT_TRUE(storetest::Eventually([&] { return IsWindowVisible(w) != 0; }));

  // Once, as the window program's own application window: the size fitted
  // to the 1280 by 720 screen, the profile in the web view's data folder.
  auto starts = split(readFile(record()), '\n');
  ASSERT_EQ(starts.size(), 1u) << readFile(record());
  auto args = split(starts[0], '\t');
  ASSERT_EQ(args.size(), 8u) << starts[0];
  EXPECT_TRUE(args[0].starts_with("--app=http://127.0.0.1:") && args[0].ends_with("/")) << args[0];
  EXPECT_EQ(args[1], "--window-size=1120,630");
  EXPECT_EQ(args[2], "--user-data-dir=" + webview().make_preferred().string());
  EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.end()),
            (std::vector<std::string>{"--no-first-run", "--no-default-browser-check", "--incognito", "--disable-sync",
                                      "--no-service-autorun"}));

  // Why, in one line of the log.
  const std::string why =
#if OSTREL_TEST_WEBVIEW2
      "web view: no WebView2 runtime is installed";
#else
      "web view: this build has no WebView2 support";
#endif
  ASSERT_TRUE(storetest::Eventually([&] {
    std::string text = readFile(log());
    size_t at = text.find("web view: ");
    return at != std::string::npos && text.find('\n', at) != std::string::npos;
  })) << readFile(log());
  std::vector<std::string> notes;
  for (const auto& line : split(readFile(log()), '\n'))
    if (line.find("web view: ") != std::string::npos) notes.push_back(line);
  ASSERT_EQ(notes.size(), 1u) << readFile(log());
  EXPECT_NE(notes[0].find(why), std::string::npos) << notes[0];
  EXPECT_TRUE(notes[0].ends_with("; the panel opens in a browser window")) << notes[0];

  // A second start finds the first: it brings the hidden browser window
  // back and ends, and no second browser is started.
  ShowWindow(w, SW_HIDE);
  ASSERT_TRUE(storetest::Eventually([&] { return !IsWindowVisible(w); }));
  {
    program second;
    EXPECT_EQ(second.exitCode(), 0);
  }
  EXPECT_TRUE(storetest::Eventually([&] { return IsWindowVisible(w) != 0; }))
      << "the second start did not show the window";
  EXPECT_EQ(browserWindow(), w);
  EXPECT_EQ(split(readFile(record()), '\n').size(), 1u) << readFile(record());

  // The session ends: the program closes its browser window and ends.
  HWND own = FindWindowW(L"OstrelDesktopShell", L"Halvern Torvik Connect (shell)");
  ASSERT_NE(own, nullptr);
  DWORD_PTR ok = 0;
  EXPECT_TRUE(SendMessageTimeoutW(own, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 20000, &ok));
  EXPECT_TRUE(ok);
  SendMessageTimeoutW(own, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 20000, nullptr);
  EXPECT_EQ(first.exitCode(), 0) << readFile(log());
  EXPECT_TRUE(storetest::Eventually([] { return FindWindowW(L"OstrelStandInBrowser", nullptr) == nullptr; }))
      << "the browser window stayed";
}

}  // namespace
