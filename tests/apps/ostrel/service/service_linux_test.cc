// The agent program as a service manager starts it on Linux: detached in a
// session of its own, no terminal, its output a pipe that nobody reads; a
// stop is SIGTERM. The soak of soak.h runs over it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "apps/ostrel/service/soak.h"
#include "config/config.h"
#include "status/status.h"
#include "storetest/eventually.h"
#include "fakebackend/agent_program.h"
#include "storetest/temp_dir.h"

namespace {

class DetachedService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakebackend::PrepareSignedIn(fake, tmp.path(), configDir, exportDir));
  }
  void TearDown() override {
    stop();
    for (int fd : unread) ::close(fd);
  }

  void start() {
    std::vector<std::string> args = {OSTREL_PROGRAM, "run", "-config-dir", configDir};
    for (const std::string& o : soak::RunOptions()) args.push_back(o);
    args.push_back(exportDir);
    int fd = -1;
    pid = fakebackend::StartDetached(OSTREL_PROGRAM, args, &fd);
    ASSERT_NE(pid, 0);
    unread.push_back(fd);
  }
  void stop() {
    if (pid == 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the service ended with status " << status;
    pid = 0;
  }

  // Whether the service's heartbeat comes to say "running".
  bool running() const {
    return storetest::Eventually([&] {
      auto beat = status::Read(config::ServiceDir(configDir));
      return beat && beat->State == "running";
    }, std::chrono::seconds(60));
  }

  storetest::TempDir tmp;
  std::string configDir = tmp / "config";
  std::string exportDir = tmp / "export";
  fakebackend::FakeBackend fake;
  pid_t pid = 0;
  std::vector<int> unread;  // the reading ends of the services' output pipes
};

// A run whose output reader goes away (a pipe to a program that ended, an
// ssh session that dropped) goes on: the echo of what it prints is lost, the
// log is not, and a set written afterwards is delivered.
TEST_F(DetachedService, OutlivesTheReaderOfItsOutput) {
  using namespace std::chrono_literals;
  auto posts = [&] { return fake.Count("POST", "/v1/ingest/bms"); };
  const std::string logPath = config::ServiceDir(configDir) + "/logs/ostrel.log";
  ASSERT_TRUE(convtest::writeDistinctSet(exportDir, "P1", 2));
  start();
  ASSERT_TRUE(storetest::Eventually([&] { return posts() == 1; }, 60s));
  ::close(unread.back());
  unread.pop_back();
  ASSERT_TRUE(convtest::writeDistinctSet(exportDir, "P2", 2));
  EXPECT_TRUE(storetest::Eventually([&] { return posts() == 2; }, 60s));
  EXPECT_TRUE(storetest::Eventually([&] { return soak::ReadFile(logPath).find("  P2  delivered (") != std::string::npos; }, 30s))
      << soak::ReadFile(logPath);
  stop();  // ends with status 0, not of a signal
}

// The last heartbeat says that the service stopped, so the window shows it
// stopped at once, not once the heartbeat has aged.
TEST_F(DetachedService, AStopLeavesAStoppedHeartbeat) {
  start();
  const std::string serviceDir = config::ServiceDir(configDir);
  ASSERT_TRUE(running());
  stop();
  auto beat = status::Read(serviceDir);
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->State, "stopped");
  EXPECT_FALSE(beat->Alive(base::Now(base::RealClock())));
}

// An IT person tries the service in a console while it runs: the second
// run refuses before it touches anything, naming the process that holds
// the configuration folder, and starts once that one has stopped.
TEST_F(DetachedService, ASecondRunOnItsConfigurationRefusesNamingTheFirst) {
  start();
  const std::string serviceDir = config::ServiceDir(configDir);
  ASSERT_TRUE(running());
  auto second = [&](const std::string& log) {
    pid_t p = fakebackend::StartLogged(OSTREL_PROGRAM, {OSTREL_PROGRAM, "run", "-once", "-config-dir", configDir, exportDir}, log);
    int status = -1;
    if (p != 0) ::waitpid(p, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string refused = tmp / "refused.log";
  EXPECT_EQ(second(refused), 1);
  EXPECT_NE(soak::ReadFile(refused).find("ostrel run: another run of the service uses " + configDir + " (process " +
                                         std::to_string(pid) + "); stop it first"),
            std::string::npos)
      << soak::ReadFile(refused);
  // Nothing of the second run reached the first one's log.
  const std::string log = soak::ReadFile(serviceDir + "/logs/ostrel.log");
  EXPECT_EQ(log.find(" starting; log "), log.rfind(" starting; log ")) << log;
  auto beat = status::Read(serviceDir);
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->PID, pid);

  stop();
  const std::string after = tmp / "after.log";
  EXPECT_EQ(second(after), 0) << soak::ReadFile(after);
}

TEST_F(DetachedService, SoakedWhileSetsArriveAndStoppedDuringADelivery) {
  const soak::Schedule schedule = soak::Chosen();
  start();
  soak::Run run(fake, exportDir, tmp / "staging", config::ServiceDir(configDir));
  run.Arrive(schedule, [&] { stop(); }, [&] { start(); });
  const std::string logPath = config::ServiceDir(configDir) + "/logs/ostrel.log";
  run.Check([&] { return soak::ReadFile(logPath); });
  stop();
  if (schedule.longForm) std::cout << run.Figures(soak::ReadFile(logPath)) << "\n";
}

}  // namespace
