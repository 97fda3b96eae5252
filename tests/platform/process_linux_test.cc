/*
 * Tests process start and liveness on Linux, and the installer lock file. StartDetached runs a
 * program in a given folder with its output sent to /dev/null, and reports a failed exec as a
 * fork/exec error. ProcessAlive tells a running process from one that has ended, whether or not it
 * has been waited for. LockFileHeld only probes an open file description lock and never takes it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/installer_lock.h"
#include "storetest/temp_dir.h"

namespace platform {
namespace {

TEST(StartDetached, RunsInItsFolderWithNullStreamsAndGivesTheExitCode) {
  storetest::TempDir dir;
  std::string script = dir / "tool.sh";
  storetest::WriteAll(script,
                      "#!/bin/sh\n"
                      "pwd > seen; echo \"$@\" >> seen\n"
                      "ls -l /proc/$$/fd/1 | grep -c /dev/null >> seen\n"
                      "exit 7\n");
  ::chmod(script.c_str(), 0755);
  auto p = StartDetached({.path = script, .args = {"a b", "c"}, .dir = dir.path(), .breakAway = true});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_GT((*p)->Pid(), 0);
  EXPECT_EQ((*p)->Wait().value(), 7);
  // The script writes its folder, then its arguments joined by spaces ("a b" and "c" give "a b
  // c"), then 1 when its standard output is /dev/null.
  EXPECT_EQ(storetest::ReadAll(dir / "seen"), dir.path() + "\na b c\n1\n");

  auto missing = StartDetached({.path = dir / "none", .dir = dir.path()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "fork/exec " + (dir / "none") + ": no such file or directory");
}

TEST(ProcessAlive, OnlyRunningProcesses) {
  EXPECT_TRUE(ProcessAlive(::getpid()));
  EXPECT_FALSE(ProcessAlive(0));
  EXPECT_FALSE(ProcessAlive(-5));
  auto p = StartDetached({.path = "/bin/sh", .args = {"-c", "exit 0"}});
  ASSERT_TRUE(p);
  int pid = (*p)->Pid();
  // Ended but not yet waited for: its exit code is there to read, so it no
  // longer runs.
  for (int i = 0; i < 2000 && ProcessAlive(pid); i++) ::usleep(1000);
  EXPECT_FALSE(ProcessAlive(pid));
  (*p)->Wait();
  EXPECT_FALSE(ProcessAlive(pid));
}

TEST(InstallerLock, HeldOnlyWhileSomeoneHoldsIt) {
  storetest::TempDir dir;
  std::string lock = dir / "installer.lock";
  EXPECT_FALSE(LockFileHeld(lock));  // no file at all
  storetest::WriteAll(lock, "");
  EXPECT_FALSE(LockFileHeld(lock));
  int fd = ::open(lock.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // Zero-initialised fields make this a write lock over the whole file, held by an open file
  // description of this process.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  EXPECT_TRUE(LockFileHeld(lock));
  EXPECT_TRUE(LockFileHeld(lock));  // asking took nothing
  ::close(fd);
  // Closing the only descriptor that holds the lock releases it, so the probe now finds the file
  // free.
  EXPECT_FALSE(LockFileHeld(lock));
}

}  // namespace
}  // namespace platform
