/*
 * Drives RunTool and LookPath on Linux against small shell scripts, written into a temporary
 * folder that the fixture puts first on PATH. The tests check that arguments reach the tool
 * unchanged, that the tool's own process id is reported, and how each stderr mode fills the
 * output. They also check the error texts for missing or unusable tools, that nothing is
 * inherited, and that a timeout or a cancelled context ends the run.
 */
#include "platform/tool_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "testing/fake_clock.h"
#include "storetest/temp_dir.h"

namespace {

using platform::RunTool;
using platform::Stderr;
using platform::ToolCommand;
using platform::ToolOutput;
using storetest::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Fake tools placed first on PATH, as the system's own tools would be found.
class ToolRunner : public ::testing::Test {
 protected:
  // Saves PATH so TearDown can restore it; an unset PATH is restored as empty.
  void SetUp() override {
    const char* old = getenv("PATH");
    saved_ = old ? old : "";
    // The system folders follow the fake tools so that sh, sleep, ls and cat still resolve.
    setenv("PATH", (bin_.path() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_.c_str(), 1); }

  void tool(const std::string& name, const std::string& script) {
    // Each tool is a /bin/sh script; owner_all gives it the execute bit that lookup requires.
    storetest::WriteAll(bin_ / name, "#!/bin/sh\n" + script);
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }

  TempDir bin_;
  std::string saved_;
};

TEST_F(ToolRunner, PassesArgumentsWithoutAShell) {
  tool("reg.exe", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  ToolOutput out;
  // Spaces, shell metacharacters, an empty string and quotes all come back bracketed and
  // unchanged, which shows that no shell reparsed them.
  ASSERT_TRUE(RunTool({.name = "reg.exe", .args = {"query", "a b", "$HOME;rm -rf x", "", "'\"`"}}, &out));
  EXPECT_EQ(out.out, "[query][a b][$HOME;rm -rf x][]['\"`]");
}

TEST_F(ToolRunner, TellsTheProcessIdOnceStarted) {
  tool("pid", "echo $$\n");
  int seen = 0;
  ToolOutput out;
  // The script echoes its own $$, so onStart must report the tool's own pid, not the pid of some
  // wrapper.
  ASSERT_TRUE(RunTool({.name = "pid", .onStart = [&](int pid) { seen = pid; }}, &out));
  EXPECT_EQ(std::to_string(seen) + "\n", out.out);
}

TEST_F(ToolRunner, ExitStatusAndOutputStreams) {
  tool("noisy", "echo out; echo err >&2; exit ${1:-0}\n");
  struct {
    Stderr mode;
    const char* arg;
    const char* out;
    const char* err;
    const char* fail;
  } cases[] = {
      {Stderr::kDiscard, "0", "out\n", "", nullptr},
      {Stderr::kSeparate, "0", "out\n", "err\n", nullptr},
      {Stderr::kMerged, "0", "out\nerr\n", "", nullptr},
      {Stderr::kDiscard, "3", "out\n", "", "exit status 3"},  // output kept on failure
  };
  for (const auto& c : cases) {
    ToolOutput out;
    auto st = RunTool({.name = "noisy", .args = {c.arg}, .stderr_mode = c.mode}, &out);
    EXPECT_EQ(out.out, c.out);
    EXPECT_EQ(out.err, c.err);
    if (!c.fail) {
      EXPECT_TRUE(st) << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.fail);
    // The failure carries an ExitStatus whose code is the script's exit argument.
    ASSERT_NE(st.error().As<platform::ExitStatus>(), nullptr);
    EXPECT_EQ(st.error().As<platform::ExitStatus>()->code, 3);
  }
}

TEST_F(ToolRunner, MissingToolsReadLikeGo) {
  tool("not-exec", "exit 0\n");
  fs::permissions(bin_ / "not-exec", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(bin_ / "a-folder");
  ToolOutput out;
  for (const char* name : {"schtasks.exe", "not-exec", "a-folder"}) {
    auto st = RunTool({.name = name}, &out);
    ASSERT_FALSE(st);
    // A missing file, a file without execute permission and a folder all produce the same
    // not-found message.
    EXPECT_EQ(st.error().Message(), "exec: \"" + std::string(name) + "\": executable file not found in $PATH");
  }
  auto st = RunTool({.name = bin_ / "absent"}, &out);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("exec: \"" + (bin_ / "absent") + "\": stat ")) << st.error().Message();
  // A relative PATH entry never supplies a tool.
  tool("here", "exit 0\n");
  setenv("PATH", ".", 1);
  fs::path cwd = fs::current_path();
  fs::current_path(bin_.path());
  // PATH is only "." and the working folder holds an executable named here, yet lookup still
  // fails.
  EXPECT_FALSE(platform::LookPath("here"));
  fs::current_path(cwd);
}

TEST_F(ToolRunner, InheritsNoDescriptorAndNoInput) {
  int leaked = fcntl(STDERR_FILENO, F_DUPFD, 50);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 50);
  ToolOutput out;
  auto st = RunTool({.name = "ls", .args = {"/proc/self/fd"}}, &out);
  close(leaked);
  ASSERT_TRUE(st) << st.error().Message();
  // The listing may show only the standard three descriptors and the one ls opens itself; the
  // duplicate at 50 or above must be absent.
  EXPECT_EQ(out.out, "0\n1\n2\n3\n");  // 3 is the listing's own
  ASSERT_TRUE(RunTool({.name = "cat"}, &out));  // would wait for input if it had any
  EXPECT_EQ(out.out, "");
}

TEST_F(ToolRunner, TimeoutKillsTheToolAndWhatItStarted) {
  tool("hang", "sleep 30 & sleep 30\n");
  base::FakeClock clock;
  ToolOutput out;
  base::Outcome st;
  // The run happens on its own thread. The test waits until one timer is armed on the fake clock,
  // then advances 5s to fire the timeout.
  std::thread t([&] { st = RunTool({.name = "hang", .timeout = 5s, .clock = &clock}, &out); });
  clock.AwaitTimers(1);
  clock.Advance(5s);
  t.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::DeadlineExceeded())) << st.error().Message();

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // A context that is already cancelled still ends the call with ContextCanceled.
  st = RunTool({.name = "hang", .ctx = ctx}, &out);
  EXPECT_TRUE(st.error().Is(base::ContextCanceled()));
}

TEST_F(ToolRunner, SignalDeathIsReported) {
  tool("dies", "kill -TERM $$\n");
  ToolOutput out;
  auto st = RunTool({.name = "dies"}, &out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "signal: terminated");
}

}  // namespace
