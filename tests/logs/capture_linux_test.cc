// A program started while the capture runs (fork and exec) must neither
// hold the pipe nor delay the capture's end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "logs/capture_fixture.h"

namespace {

using logstest::CaptureWithAChild;

TEST_F(CaptureWithAChild, AProgramStartedMeanwhileNeitherHoldsThePipeNorDelaysTheEnd) {
  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  // Wait for the exec: until then the child's descriptors are the parent's.
  std::string exe = "/proc/" + std::to_string(child) + "/exe";
  char target[256];
  for (int i = 0; i < 2000; i++) {
    ssize_t n = ::readlink(exe.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, n).find("sleep") != std::string::npos) break;
    ::usleep(1000);
  }
  std::string out = "/proc/" + std::to_string(child) + "/fd/1";
  bool childHasOutput = ::readlink(out.c_str(), target, sizeof target) >= 0;
  restore();
  // The capture ended while the child still runs.
  bool childAlive = ::waitpid(child, nullptr, WNOHANG) == 0;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(childHasOutput) << "the child inherited the capture as its standard output";
  EXPECT_TRUE(childAlive);
  EXPECT_EQ(logged(), "2026-05-01T10:15:07Z  before the child\n");
}

}  // namespace
