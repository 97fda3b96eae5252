// The browser the ui command starts on Linux: a Chromium-family browser
// found on PATH (a fake one first there), else the system's handler for
// addresses.
#include "apps/ostrel/ui/ui_run.h"

namespace {

using uitest::readFile;

class UICommandOnPath : public uitest::UICommand {
 protected:
  // A program on the fake PATH that records its arguments, one a line.
  std::string fakeProgram(const std::string& name) {
    std::string out = tmp_ / (name + ".args");
    std::string path = tmp_ / ("bin/" + name);
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << out << ".tmp && /bin/mv " << out << ".tmp " << out
                        << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return out;
  }
};

TEST_F(UICommandOnPath, OpensTheFoundBrowserOrTheSystemHandlerAndKeepsRunningWhenNeitherStarts) {
  struct row {
    std::string program;  // the one program on PATH; empty for none
    std::string describe;
    std::vector<std::string> wantArgs;  // beyond the address
  };
  std::vector<row> rows = {
      {"google-chrome", "application window via Chrome",
       {"--window-size=1180,820", "--no-first-run", "--no-default-browser-check", "--incognito", "--disable-sync",
        "--no-service-autorun"}},
      {"xdg-open", "default browser (no Chromium browser found; the panel will show an address bar)", {}},
      {"", "default browser (no Chromium browser found; the panel will show an address bar)", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.program);
    std::filesystem::remove_all(tmp_ / "bin");
    std::filesystem::create_directories(tmp_ / "bin");
    std::string argsFile = r.program.empty() ? "" : fakeProgram(r.program);
    storetest::SetEnv("PATH", tmp_ / "bin");

    int port = storetest::freePort();
    std::string dir = tmp_ / "exports";
    std::filesystem::create_directories(dir);
    auto args = base(port);
    args.push_back(dir);
    std::optional<clitest::Outcome> ran = runUntilServing(args, port);
    ASSERT_TRUE(ran);
    const clitest::Outcome& o = *ran;
    EXPECT_EQ(o.code, 0) << o.err;
    std::string addr = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_NE(o.out.find("watching " + dir + " (read-only)\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("opening in " + r.describe + "\n"), std::string::npos) << o.out;

    if (r.program.empty()) {
      EXPECT_NE(o.err.find("could not open the panel: could not open " + addr + ": "), std::string::npos) << o.err;
      continue;
    }
    EXPECT_EQ(o.err, "");
    // The program runs on its own; wait for what it recorded.
    for (int i = 0; i < 300 && !std::filesystem::exists(argsFile); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string got = readFile(argsFile);
    if (r.wantArgs.empty()) {
      EXPECT_EQ(got, addr + "\n");
      continue;
    }
    std::string want = "--app=" + addr + "\n";
    for (const auto& a : r.wantArgs) {
      if (a == "--no-first-run") want += "--user-data-dir=" + (std::filesystem::temp_directory_path() / "ostrel-shell").string() + "\n";
      want += a + "\n";
    }
    EXPECT_EQ(got, want);
  }
}

}  // namespace
