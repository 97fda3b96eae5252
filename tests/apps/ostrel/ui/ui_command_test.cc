// The ui command: its lines, the browser it starts (a fake one first on
// PATH) and its stop on an interrupt, with the program run as a process of
// its own; refusals before the panel starts run in process.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

#include "apps/ostrel/run_command.h"
#include "storetest/free_port.h"
#include "storetest/temp_dir.h"

namespace {

extern "C" char** environ;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UICommand : public testing::Test {
 protected:
  void SetUp() override {
    savedPath_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("OSTREL_CONFIG_DIR", (tmp_ / "user").c_str(), 1);
    setenv("OSTREL_MACHINE_KEY", (tmp_ / "machine.key").c_str(), 1);
    std::filesystem::create_directories(tmp_ / "bin");
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  // A program on the fake PATH that records its arguments, one a line.
  std::string fakeProgram(const std::string& name) {
    std::string out = tmp_ / (name + ".args");
    std::string path = tmp_ / ("bin/" + name);
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << out << ".tmp && /bin/mv " << out << ".tmp " << out
                        << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return out;
  }

  // Runs the program with args until the panel answers, then interrupts
  // it; its exit code and both streams.
  clitest::Outcome runUntilServing(std::vector<std::string> args, int port) {
    std::string out = tmp_ / "stdout", err = tmp_ / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = {const_cast<char*>(OSTREL_PROGRAM)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, OSTREL_PROGRAM, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return {-1, "", ""};

    httplib::Client c("127.0.0.1", port);
    bool up = false;
    for (int i = 0; i < 500 && !up; i++) {
      auto r = c.Get("/api/state");
      up = r && r->status == 200;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(up) << "the panel never answered: " << readFile(err);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
  }

  std::vector<std::string> base(int port) {
    return {"ui", "-config-dir", tmp_ / "config", "-addr", "127.0.0.1:" + std::to_string(port)};
  }

  storetest::TempDir tmp_;
  std::string savedPath_;
};

TEST_F(UICommand, WithoutFolderOrSettingsItWaitsForAFolderAndStopsOnInterrupt) {
  int port = storetest::freePort();
  auto args = base(port);
  args.insert(args.end(), {"-open=false", "-redact=false"});
  clitest::Outcome o = runUntilServing(args, port);
  EXPECT_EQ(o.code, 0) << o.err;
  std::string addr = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(o.out,
            "ostrel panel: " + addr +
                "\n"
                "no directory selected yet -- choose one in the panel\n"
                "WARNING: -redact=false -- the panel and its downloads will show real customer data\n"
                "press ctrl-c to stop\n"
                "\nstopping.\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(UICommand, OpensTheFoundBrowserOrTheSystemHandlerAndKeepsRunningWhenNeitherStarts) {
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
    setenv("PATH", (tmp_ / "bin").c_str(), 1);

    int port = storetest::freePort();
    std::string dir = tmp_ / "exports";
    std::filesystem::create_directories(dir);
    auto args = base(port);
    args.push_back(dir);
    clitest::Outcome o = runUntilServing(args, port);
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

TEST_F(UICommand, RefusesBeforeThePanelStarts) {
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<row> rows = {
      {{"ui", "-open=false", "a", "b"}, "ostrel ui: at most one directory\n"},
      {{"ui", "-open=false", "-addr", "0.0.0.0:0"},
       "ostrel ui: refusing to listen on \"0.0.0.0\": bind to 127.0.0.1 so the panel is reachable only from this "
       "machine\n"},
      {{"ui", "-open=false", "-addr", "localhost:0"},
       "ostrel ui: refusing to listen on \"localhost\": bind to 127.0.0.1 so the panel is reachable only from this "
       "machine\n"},
  };
  for (const row& r : rows) {
    clitest::Outcome o = clitest::run(r.args);
    EXPECT_NE(o.code, 0);
    EXPECT_EQ(o.err, r.err);
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
