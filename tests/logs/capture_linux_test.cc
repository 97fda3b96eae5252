// A program started while the capture runs (fork and exec) must neither
// hold the pipe nor delay the capture's end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  // Until its exec is done the child holds the parent's descriptors, and the
  // kernel closes the close-on-exec ones only after it has switched the
  // program, so wait for the asserted thing itself: descriptor 1 gone from
  // the child. A capture that leaks it into children never gets there.
  std::string out = "/proc/" + std::to_string(child) + "/fd/1";
  char target[256];
  bool childHasOutput = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    childHasOutput = ::readlink(out.c_str(), target, sizeof target) >= 0;
    if (!childHasOutput) break;
    ::usleep(1000);
  }
  end();
  // The capture ended while the child still runs.
  bool childAlive = ::waitpid(child, nullptr, WNOHANG) == 0;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(childHasOutput) << "the child inherited the capture as its standard output";
  EXPECT_TRUE(childAlive);
  EXPECT_EQ(logged(), "2026-05-01T10:15:07Z  before the child\n");
}

}  // namespace
