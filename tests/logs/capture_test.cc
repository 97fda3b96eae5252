#include "logs/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "storetest/temp_dir.h"

namespace {

using namespace std::chrono;
using storetest::TempDir;

logs::Clock fixed() {
  return [] { return sys_days{year{2026} / 5 / 1} + 10h + 15min + 7s; };
}

// Sends the console echo of one test to /dev/null.
class QuietConsole {
 public:
  QuietConsole() : saved_(::dup(1)) {
    std::fflush(stdout);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietConsole() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(OutputCapture, LogsEveryStreamLineByLineIncludingAPartialLastLine) {
  TempDir dir;
  auto w = logs::Open(dir.path());
  ASSERT_TRUE(w.has_value());
  std::string logged;
  {
    QuietConsole quiet;
    auto restore = logs::Capture(**w, fixed());
    ASSERT_TRUE(restore.has_value());
    std::fputs("progress one\n", stdout);
    std::fflush(stdout);
    std::fputs("warning: two\r\n", stderr);
    std::cout << "three" << std::endl;
    std::fputs("no line feed", stdout);
    (*restore)();
    (*restore)();  // a second call does nothing
    std::fputs("after the restore\n", stdout);  // the console again, not the log
    std::fflush(stdout);
    logged = storetest::ReadAll((*w)->Path());
  }
  EXPECT_EQ(logged,
            "2026-05-01T10:15:07Z  progress one\n"
            "2026-05-01T10:15:07Z  warning: two\n"
            "2026-05-01T10:15:07Z  three\n"
            "2026-05-01T10:15:07Z  no line feed\n");
}

TEST(OutputCapture, KeepsDrainingPastAnOverlongLine) {
  TempDir dir;
  auto w = logs::Open(dir.path());
  ASSERT_TRUE(w.has_value());
  const size_t longLen = 2 * logs::kMaxLine + 12345;
  {
    QuietConsole quiet;
    auto restore = logs::Capture(**w, fixed());
    ASSERT_TRUE(restore.has_value());
    std::string longLine(longLen, 'x');
    std::fwrite(longLine.data(), 1, longLine.size(), stdout);
    std::fputs("\nafter\n", stdout);
    (*restore)();
  }
  std::string logged = storetest::ReadAll((*w)->Path());
  EXPECT_EQ(std::count(logged.begin(), logged.end(), 'x'), static_cast<long>(longLen));
  EXPECT_TRUE(logged.ends_with("Z  after\n"));
}

TEST(OutputCapture, AProgramStartedMeanwhileNeitherHoldsThePipeNorDelaysTheEnd) {
  TempDir dir;
  auto w = logs::Open(dir.path());
  ASSERT_TRUE(w.has_value());
  QuietConsole quiet;
  auto restore = logs::Capture(**w, fixed());
  ASSERT_TRUE(restore.has_value());
  std::fputs("before the child\n", stdout);
  std::fflush(stdout);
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
  (*restore)();
  // The capture ended while the child still runs.
  bool childAlive = ::waitpid(child, nullptr, WNOHANG) == 0;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(childHasOutput) << "the child inherited the capture as its standard output";
  EXPECT_TRUE(childAlive);
  EXPECT_EQ(storetest::ReadAll((*w)->Path()), "2026-05-01T10:15:07Z  before the child\n");
}

}  // namespace
