// The browser the ui command starts on Windows, found in the user's own
// program folder, and the line naming the installed WebView2 runtime as
// the system's registry records it.
#include "apps/ostrel/ui/ui_run.h"
#include "storetest/eventually.h"

namespace {

using uitest::readFile;

constexpr wchar_t kRuntimeClient[] = L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// A runtime version value set for the test's life. The key must not be
// there already, unless an earlier run of this test left it.
class runtimeKey {
 public:
  runtimeKey(HKEY root, const std::wstring& key, const std::wstring& version) : root_(root), key_(key) {
    wchar_t was[64] = {};
    DWORD size = sizeof was;
    if (RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, was, &size) == ERROR_SUCCESS) {
      EXPECT_EQ(std::wstring(was), version) << "this machine already records a WebView2 runtime";
      if (std::wstring(was) != version) return;
    }
    owned_ = true;
    LSTATUS rc = RegSetKeyValueW(root, key.c_str(), L"pv", REG_SZ, version.c_str(),
                                 static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(rc, ERROR_SUCCESS);
  }
  ~runtimeKey() {
    if (owned_) RegDeleteKeyExW(root_, key_.c_str(), KEY_WOW64_64KEY, 0);
  }

 private:
  HKEY root_;
  std::wstring key_;
  bool owned_ = false;
};

class UICommandWindows : public uitest::UICommand {};

TEST_F(UICommandWindows, OpensTheBrowserInTheUsersProgramFolderAndNamesTheWebViewRuntime) {
  // Only Chrome, in the user's own program folder; the machine-wide 32-bit
  // view records no version ("0.0.0.0"), the user's install one.
  std::filesystem::path local = tmp_ / "local";
  std::filesystem::create_directories(local / "Google/Chrome/Application");
  std::filesystem::copy_file(OSTREL_STAND_IN_BROWSER, local / "Google/Chrome/Application/chrome.exe");
  std::filesystem::create_directories(tmp_ / "pf");
  storetest::ScopedEnv programs("ProgramFiles", tmp_ / "pf"), programs86("ProgramFiles(x86)", tmp_ / "pf"),
      user("LOCALAPPDATA", local.string()), record("OSTREL_STAND_IN_RECORD", tmp_ / "starts");
  runtimeKey machine(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node") + kRuntimeClient, L"0.0.0.0");
  runtimeKey own(HKEY_CURRENT_USER, std::wstring(L"SOFTWARE") + kRuntimeClient, L"120.0.1");

  int port = storetest::freePort();
  std::string out = tmp_ / "stdout", err = tmp_ / "stderr";
  {
    uitest::Running p(OSTREL_PROGRAM, base(port), out, err);
    ASSERT_TRUE(p.started());
    // The line comes before the browser is started, which records its start.
    storetest::Eventually(
        [&] {
          return readFile(tmp_ / "starts").find('\n') != std::string::npos &&
                 readFile(out).find("opening in ") != std::string::npos;
        },
        std::chrono::seconds(60));
    p.Stop();
  }
  // A console program's lines end in CR LF.
  EXPECT_NE(readFile(out).find("opening in application window via Chrome (WebView2 runtime 120.0.1 present)\r\n"),
            std::string::npos)
      << "out: " << readFile(out) << "\nerr: " << readFile(err) << "\nstarts: " << readFile(tmp_ / "starts");
  std::string addr = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::string profile = (std::filesystem::temp_directory_path() / "ostrel-shell").make_preferred().string();
  EXPECT_EQ(readFile(tmp_ / "starts"), "--app=" + addr + "\t--window-size=1180,820\t--user-data-dir=" + profile +
                                           "\t--no-first-run\t--no-default-browser-check\t--incognito\t"
                                           "--disable-sync\t--no-service-autorun\n");
}

}  // namespace
