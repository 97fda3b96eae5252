// The agent program as the service manager runs it (no terminal, started
// detached, its output a file nobody reads): its log holds every line of a
// run up to the last, the error that ends a start, and a stop the manager
// asks takes the service's own path, reported at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "apps/ostrel/convert/realistic_set.h"
#include "config/config.h"
#include "fakebackend/agent_program.h"
#include "fakebackend/fake_backend.h"
#include "storetest/temp_dir.h"
#include "winsvc/notify_socket.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using winsvctest::NotifySocket;

class RunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakebackend::PrepareSignedIn(fake, tmp.path(), configDir, exportDir));
  }

  void TearDown() override {
    if (running_ != 0) exitOf(running_, 0s);  // left by a failed assertion
    if (HasFailure()) std::cerr << "the program's output:\n" << storetest::ReadAll(tmp / "console.txt");
  }

  pid_t start(std::vector<std::string> args) {
    args.insert(args.begin(), {OSTREL_PROGRAM, "run", "-config-dir", configDir});
    running_ = fakebackend::StartLogged(OSTREL_PROGRAM, args, tmp / "console.txt");
    EXPECT_NE(running_, 0);
    return running_;
  }

  // The exit status, or -1 when the program is still running at the
  // deadline (it is killed then).
  int exitOf(pid_t pid, std::chrono::seconds limit) {
    if (pid == running_) running_ = 0;
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }

  std::string log() const { return storetest::ReadAll(config::ServiceDir(configDir) + "/logs/ostrel.log"); }

  storetest::TempDir tmp;
  std::string configDir = tmp / "config";
  std::string exportDir = tmp / "export";
  fakebackend::FakeBackend fake;
  pid_t running_ = 0;
};

TEST_F(RunLog, HoldsEveryLineUpToTheLastAndTheErrorThatEndsAStart) {
  ASSERT_TRUE(convtest::writeDistinctSet(exportDir, "E100", 2));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // each in the log, in this order
  };
  const std::string missing = tmp / "nowhere";
  const Case cases[] = {
      {{"-once", "-quiet", "50ms", "-html=false", exportDir}, 0, {" starting; log ", "  1 shipped this run\n"}},
      {{"-once", missing}, 1, {" starting; log ", "  ostrel run: directory not found: " + missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    fs::remove_all(config::ServiceDir(configDir) + "/logs");
    ASSERT_EQ(exitOf(start(c.args), 60s), c.status) << storetest::ReadAll(tmp / "console.txt");
    const std::string logged = log();
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = logged.find(line, at);
      EXPECT_NE(at, std::string::npos) << "missing " << line << " in the log:\n" << logged;
    }
  }
}

// Preparing the configuration folders speaks before the log is open; what
// it says must reach the log all the same (nobody reads a service's
// standard error). A journal left in the configuration directory by
// another account is not taken into the service dir, and that is said.
TEST_F(RunLog, WhatPreparingTheFoldersSaysReachesTheLog) {
  const std::string planted = configDir + "/journal.json";
  storetest::WriteAll(planted, "{}");
  if (::chown(planted.c_str(), 12345, 12345) != 0) GTEST_SKIP() << "cannot give a file to another account here";
  ASSERT_EQ(exitOf(start({"-once", "-quiet", "50ms", "-html=false", exportDir}), 60s), 0);
  const std::string logged = log();
  EXPECT_NE(logged.find("could not move journal.json into " + config::ServiceDir(configDir)), std::string::npos)
      << logged;
}

TEST_F(RunLog, AStopTheServiceManagerAsksIsReportedAtOnceDuringADelivery) {
  ASSERT_TRUE(convtest::writeDistinctSet(exportDir, "E200", 2));
  // The delivery hangs past the 20 seconds a stop leaves it.
  fake.Script("POST /v1/ingest/bms", {.status = 200, .body = "{}", .delayMs = 40000});
  const std::string path = tmp / "notify";
  NotifySocket socket(path);
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  pid_t pid = start({"-quiet", "50ms", "-interval", "1s", "-html=false", exportDir});
  ::unsetenv("NOTIFY_SOCKET");

  EXPECT_EQ(socket.Next(30s), "STATUS=starting");
  EXPECT_EQ(socket.Next(30s), "READY=1\nSTATUS=running");
  bool delivering = false;
  for (auto until = std::chrono::steady_clock::now() + 30s; !delivering && std::chrono::steady_clock::now() < until;) {
    delivering = fake.Count("POST", "/v1/ingest/bms") > 0;
    if (!delivering) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(delivering) << log();
  ::kill(pid, SIGTERM);
  // Reported while the delivery still has most of its 20 seconds, with the
  // time the stop may take.
  EXPECT_EQ(socket.Next(10s), "STOPPING=1\nSTATUS=stopping\nEXTEND_TIMEOUT_USEC=32000000");
  EXPECT_EQ(exitOf(pid, 60s), 0);
  EXPECT_EQ(socket.Next(1s), "STATUS=stopped");
  // The service's stop path writes the stop once; the console's would
  // write it too, and report STOPPING=1 only after the drain.
  const std::string all = log();
  const size_t first = all.find("stopping.");
  EXPECT_NE(first, std::string::npos) << "the stop is not in the log:\n" << all;
  EXPECT_EQ(all.find("stopping.", first + 1), std::string::npos) << "the stop is logged twice:\n" << all;
}

}  // namespace
