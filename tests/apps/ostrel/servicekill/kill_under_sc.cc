// The Windows service under Wine's service manager, ended as a power cut
// ends it, while sets are replaced as it holds them (replaced.h). Each
// round the service is started with `wine sc start`, as a shop starts it,
// and ended by ending the whole Wine instance (`wineserver -k`): after a
// TerminateProcess Wine's service manager goes on reporting the service as
// running, so sc could not start it again, where a Wine started afresh, as
// a machine after a power cut, knows nothing running. At the end every
// estimate's last export reached the backend whole and is shipped under its
// own content hash, no document mixes two exports, and the journal names
// nothing that no export had.
//
// A Linux program that the Windows build's suite runs beside Wine: the
// fake backend and the ledger must outlive every power cut of Wine.
//
//   OSTREL_WINDOWS_PROGRAM=.../ostrel.exe OSTREL_WINE_RUN=scripts/wine-run
//   WINEPREFIX=<a prefix of this test's own> servicekill_sc_test
//
// Nothing else may run in the prefix meanwhile: the power cut ends it too.
// OSTREL_KILL_ROUNDS sets more rounds than the few of an ordinary run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/ostrel/servicekill/replaced.h"
#include "auth/credential.h"
#include "base/clock.h"
#include "fakebackend/fake_backend.h"
#include "queue/queue.h"
#include "storetest/eventually.h"
#include "storetest/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A Linux path as Wine's drive Z: names it.
std::string winPath(const std::string& path) {
  std::string out = "Z:" + fs::absolute(path).lexically_normal().string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

struct Ran {
  int code = -1;
  std::string out;
};

class ServiceUnderScKills : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program.empty() || prefix.empty() || wineRun.empty())
      GTEST_SKIP() << "run by the Windows build's suite: OSTREL_WINDOWS_PROGRAM, OSTREL_WINE_RUN and WINEPREFIX";
    ::setenv("WINEARCH", "win64", 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // The prefix is made on first use; its server must be gone before each
    // start below, as on a machine where nothing of Wine runs.
    ::setenv("OSTREL_WINESERVER_LINGER", "0", 1);
    ASSERT_EQ(run({wineRun, "cmd.exe", "/c", "exit", "0"}).code, 0) << "Wine did not start in " << prefix;
    ::unsetenv("OSTREL_WINESERVER_LINGER");
    powerCut();
    // A service left by a run that did not finish. Wine's server writes the
    // registry out when it ends of itself, so every change to the
    // service's registration is left to settle so before a power cut.
    run({"wine", "sc", "delete", "Ostrel"});
    settle();
    fs::remove_all(drive / "ProgramData/ostrel");
    fs::remove_all(exportDir);
    fs::create_directories(exportDir);

    fake.AddUser("shop@example.com", "shop-password");
    Ran enrolled = run({"wine", program, "enroll", "-config-dir", "C:\\ProgramData\\ostrel", "-backend", fake.BaseUrl(),
                        "-email", "shop@example.com", "-password-stdin", "-shop-id", "shop-1", "-watch-dir", "C:\\ems"},
                       "shop-password\n");
    ASSERT_EQ(enrolled.code, 0) << enrolled.out;
    Ran created = run({"wine", "sc", "create", "Ostrel", "binPath=",
                       program + " run -config-dir C:\\ProgramData\\ostrel -interval 300ms -quiet 100ms -html=false C:\\ems"});
    ASSERT_EQ(created.code, 0) << created.out;
    settle();
  }

  void TearDown() override {
    if (IsSkipped()) return;
    if (HasFailure()) {
      std::string log = storetest::ReadAll(serviceDir / "logs/ostrel.log");
      std::cerr << "the service's log, last part:\n" << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    }
    powerCut();
  }

  // Runs args (args[0] looked up in PATH) with input on its standard input;
  // its exit status and both outputs.
  Ran run(std::vector<std::string> args, const std::string& input = "") {
    const std::string in = tmp / "in", out = tmp / "out";
    storetest::WriteAll(in, input);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&io, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&io, 1, 2);
    pid_t pid = 0;
    Ran r;
    if (posix_spawnp(&pid, argv[0], &io, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&io);
    r.out = storetest::ReadAll(out);
    return r;
  }

  // Every process of the prefix ends at once, the service's among them, and
  // Wine's server with them, as at a power cut.
  void powerCut() {
    run({"wineserver", "-k"});
    run({"wineserver", "-w"});
  }

  // Wine ends of itself once its last program has, saving its registry.
  void settle() { run({"wineserver", "-w"}); }

  // The service as a shop's PC starts it, Wine booting anew.
  void start() {
    Ran started = run({"wine", "sc", "start", "Ostrel"});
    ASSERT_EQ(started.code, 0) << "sc start: " << started.out;
  }

  // The state number `sc query` reports ("1" stopped, "4" running).
  std::string state() {
    const std::string out = run({"wine", "sc", "query", "Ostrel"}).out;
    size_t at = out.find("STATE");
    if (at == std::string::npos) return "";
    at = out.find_first_of("0123456789", at);
    return at == std::string::npos ? "" : out.substr(at, 1);
  }

  size_t deliveries() const { return fake.Count("POST", "/v1/ingest/bms"); }

  bool spoolEmpty() const {
    std::error_code ec;
    return fs::directory_iterator(serviceDir / "spool", ec) == fs::directory_iterator();
  }

  std::vector<queue::Entry> journal() const {
    const fs::path path = serviceDir / "journal.json";
    if (!fs::exists(path)) return {};
    auto entries = queue::Decode(storetest::ReadAll(path));
    return entries ? *entries : std::vector<queue::Entry>{};
  }

  const std::string program = env("OSTREL_WINDOWS_PROGRAM").empty() ? "" : winPath(env("OSTREL_WINDOWS_PROGRAM"));
  const std::string prefix = env("WINEPREFIX");
  const std::string wineRun = env("OSTREL_WINE_RUN");
  const fs::path drive = fs::path(prefix) / "drive_c";
  const fs::path serviceDir = drive / "ProgramData/ostrel/service";
  const std::string exportDir = drive / "ems";
  storetest::TempDir tmp;
  fakebackend::FakeBackend fake;
};

TEST_F(ServiceUnderScKills, SetsReplacedWhileHeldAreNeitherMixedNorLost) {
  auth::SetServerOffset(base::Duration(0));
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  replaced::Ledger ledger(exportDir, tmp / "scratch");
  // The random moments run from Wine's boot to past the pass's end.
  const int kills = replaced::KillRounds(ledger, fake, replaced::Rounds(4), rng, 60s, 3000ms, [&] { start(); },
                                         [&] { powerCut(); });

  // A run left alone brings every estimate home as last written, and stops
  // when the service manager asks.
  auto home = [&] { return spoolEmpty() && ledger.Home(fake.Requests(), journal()); };
  start();
  EXPECT_TRUE(storetest::Eventually(home, 120s, 100ms));
  run({"wine", "sc", "stop", "Ostrel"});
  EXPECT_TRUE(storetest::Eventually([&] { return state() == "1"; }, 60s, 500ms)) << "the service did not stop";

  replaced::Figures figures = ledger.Count(fake.Requests(), journal());
  figures.kills = kills;
  replaced::Report("sets replaced under power cuts of Wine, the service started by sc", figures);
}

}  // namespace
