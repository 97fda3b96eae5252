// The Windows tool runner, driven against a stand-in tool (test_tool_windows.cc)
// given by its full path, and the system's own cmd.exe found by name.
#include "platform/tool_runner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "platform/process_start_windows.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kTool = OSTREL_TEST_TOOL;

TEST(WinToolRunner, QuotesArgumentsByTheRuntimesRules) {
  std::vector<std::string> args = {"query", "a b", "", "say \"hi\"", "back\\slash", "trail\\", "two\\\\\"q",
                                   "tab\there", "$HOME;&|<>^%PATH%"};
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  ToolOutput out;
  // The first argument selects the tool's args mode, which prints each argument in brackets. The
  // output therefore shows how the quoted command line was split apart again.
  auto ran = RunTool({.name = kTool, .args = all}, &out);
  ASSERT_TRUE(ran) << ran.error().Message() << "; output [" << out.out << "] errors [" << out.err << "]";
  std::string want;
  for (const auto& a : args) want += "[" + a + "]";
  EXPECT_EQ(out.out, want);

  struct {
    const wchar_t* in;
    const wchar_t* want;
  } cases[] = {
      {L"plain", L"plain"},      {L"", L"\"\""},           {L"a b", L"\"a b\""},
      {L"a\\b", L"a\\b"},        {L"a\"b", L"\"a\\\"b\""}, {L"a b\\", L"\"a b\\\\\""},
      {L"\\\"", L"\"\\\\\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteArg(c.in), c.want) << QuoteArg(c.in).size();
}

TEST(WinToolRunner, ExitStatusAndOutputStreams) {
  struct {
    Stderr mode;
    const char* code;
    const char* out;
    const char* err;
  } cases[] = {
      {Stderr::kDiscard, "0", "out\r\n", ""},  // the tool writes text as Windows does
      {Stderr::kSeparate, "0", "out\r\n", "err\r\n"},
      {Stderr::kMerged, "0", "out\r\nerr\r\n", ""},
      {Stderr::kDiscard, "3", "out\r\n", ""},  // output kept on failure
  };
  for (const auto& c : cases) {
    ToolOutput out;
    auto st = RunTool({.name = kTool, .args = {"streams", c.code}, .stderr_mode = c.mode}, &out);
    EXPECT_EQ(out.out, c.out);
    EXPECT_EQ(out.err, c.err);
    // Only the case with code 3 fails; its message and its ExitStatus code are checked below.
    if (std::string(c.code) == "0") {
      EXPECT_TRUE(st) << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "exit status 3");
    ASSERT_NE(st.error().As<ExitStatus>(), nullptr);
    EXPECT_EQ(st.error().As<ExitStatus>()->code, 3);
  }
}

TEST(WinToolRunner, SystemToolsComeFromTheSystemFolderOnly) {
  auto cmd = LookPath("cmd.exe");
  ASSERT_TRUE(cmd) << cmd.error().Message();
  // cmd.exe resolves inside the system folder, and the name without .exe resolves to the same
  // file.
  EXPECT_EQ(*cmd, SystemFolder() + "\\cmd.exe");
  EXPECT_EQ(LookPath("cmd").value(), *cmd);
  ToolOutput out;
  auto ran = RunTool({.name = "cmd.exe", .args = {"/c", "echo", "hi"}}, &out);
  ASSERT_TRUE(ran) << ran.error().Message() << "; output [" << out.out << "]";
  EXPECT_EQ(out.out, "hi\r\n");

  // A copy in the working folder is never the one run.
  fs::path here = fs::current_path();
  fs::path dir = fs::temp_directory_path() / ("ostrel-tool-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  fs::copy_file(kTool, dir / "schtasks2.exe", fs::copy_options::overwrite_existing);
  fs::current_path(dir);
  auto missing = LookPath("schtasks2.exe");
  // The working folder is restored before any assertion, so a failure does not leave the process
  // inside a folder that is about to be removed.
  fs::current_path(here);
  fs::remove_all(dir);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "exec: \"schtasks2.exe\": executable file not found in %PATH%");
  auto absent = RunTool({.name = "C:\\no\\such\\tool.exe"}, &out);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().Message().starts_with("exec: \"C:\\no\\such\\tool.exe\": stat "))
      << absent.error().Message();
}

TEST(WinToolRunner, InheritsNoHandleAndNoInput) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE leaked = CreateEventW(&sa, TRUE, FALSE, nullptr);  // deliberately inheritable
  ToolOutput out;
  // The tool receives the handle's numeric value and reports whether that value is a valid handle
  // in its own process; "none" means it was not inherited.
  auto st = RunTool({.name = kTool, .args = {"handle", std::to_string(reinterpret_cast<uintptr_t>(leaked))}}, &out);
  CloseHandle(leaked);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(out.out, "none");
  auto ran = RunTool({.name = kTool, .args = {"stdin"}}, &out);
  ASSERT_TRUE(ran) << ran.error().Message();  // would wait for input if it had any
  EXPECT_EQ(out.out, "0");
}

TEST(WinToolRunner, CancelKillsTheToolAndWhatItStarted) {
  fs::path pidFile = fs::temp_directory_path() / ("ostrel-hang-" + std::to_string(GetCurrentProcessId()));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  int toolPid = 0;
  ToolOutput out;
  base::Outcome st;
  std::thread t([&] {
    // onStart records the tool's pid so its end can be checked after the cancel.
    st = RunTool({.name = kTool, .args = {"hang", pidFile.string()}, .ctx = ctx, .onStart = [&](int pid) {
                    toolPid = pid;
                  }}, &out);
  });
  int child = 0;
  // Waits up to 500 × 10 ms for the tool to write its child's pid; a pid means both processes are
  // running.
  for (int i = 0; i < 500 && child == 0; i++) {
    std::this_thread::sleep_for(10ms);
    std::ifstream(pidFile) >> child;
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ProcessAlive(child));
  auto start = std::chrono::steady_clock::now();
  cancel();
  t.join();
  // Cancelling must end the run well within the 30 seconds that the tool and its child sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::ContextCanceled())) << st.error().Message();
  // The child's end is polled for up to 200 × 10 ms before it is required.
  for (int i = 0; i < 200 && ProcessAlive(child); i++) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ProcessAlive(child));
  EXPECT_FALSE(ProcessAlive(toolPid));
  fs::remove(pidFile);
}

}  // namespace
}  // namespace platform
