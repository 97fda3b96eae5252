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

  storetest::TempDir tmp;
  std::string configDir = tmp / "config";
  std::string exportDir = tmp / "export";
  fakebackend::FakeBackend fake;
  pid_t pid = 0;
  std::vector<int> unread;  // the reading ends of the services' output pipes
};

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
