/*
 * Tests StartDetached and ProcessAlive on Windows through a helper tool whose path the build
 * supplies. The first argument picks what the tool does, and the rest feed that mode. Each test
 * checks the exit code that Wait returns, and then liveness or the file the tool wrote.
 */
#include "platform/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;
const std::string kTool = OSTREL_TEST_TOOL;

TEST(WinStartDetached, RunsInItsFolderAndGivesTheExitCode) {
  fs::path dir = fs::temp_directory_path() / ("ostrel-detached-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  // The arguments include a space and a quote. The bracketed list in seen shows whether each one
  // reached the tool as a single, unchanged argument.
  auto p = StartDetached({.path = kTool, .args = {"seen", "7", "a b", "c\"d"}, .dir = dir.string(), .breakAway = true});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_GT((*p)->Pid(), 0);
  EXPECT_EQ((*p)->Wait().value(), 7);
  std::ifstream in(dir / "seen");
  std::stringstream seen;
  seen << in.rdbuf();
  in.close();
  EXPECT_TRUE(seen.str().ends_with("\n[a b][c\"d]")) << seen.str();
  // The first line of seen is compared with dir as a file-system object, not as text, so
  // differences in case or spelling of the same folder still match.
  EXPECT_EQ(fs::equivalent(seen.str().substr(0, seen.str().find('\n')), dir), true) << seen.str();

  auto missing = StartDetached({.path = (dir / "none.exe").string(), .dir = dir.string()});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("fork/exec " + (dir / "none.exe").string() + ": "))
      << missing.error().Message();
  fs::remove_all(dir);
}

TEST(WinProcessAlive, OnlyRunningProcesses) {
  EXPECT_TRUE(ProcessAlive(GetCurrentProcessId()));
  EXPECT_FALSE(ProcessAlive(0));
  EXPECT_FALSE(ProcessAlive(-5));
  // A program that ends with 259, the code Windows reports while a process
  // runs, has still ended.
  auto p = StartDetached({.path = kTool, .args = {"streams", "259"}});
  ASSERT_TRUE(p) << p.error().Message();
  int pid = (*p)->Pid();
  // Exit code 259 is checked for both Wait and ProcessAlive; liveness must not be judged by that
  // code alone.
  EXPECT_EQ((*p)->Wait().value(), 259);
  EXPECT_FALSE(ProcessAlive(pid));

  auto sleeper = StartDetached({.path = kTool, .args = {"sleep"}});
  ASSERT_TRUE(sleeper);
  EXPECT_TRUE(ProcessAlive((*sleeper)->Pid()));
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>((*sleeper)->Pid()));
  // Ending the sleeper with code 1 lets Wait confirm that it reports the code of a process killed
  // from outside.
  TerminateProcess(h, 1);
  CloseHandle(h);
  EXPECT_EQ((*sleeper)->Wait().value(), 1);
}

}  // namespace
}  // namespace platform
