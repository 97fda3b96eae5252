/*
 * Drives windowReopener through a Host of fakes: a service manager, a security token, a session
 * list with its processes, a manual clock and a recording task runner, with the window program
 * written into a temporary program folder. reopenWindows runs on its own thread through Start, and
 * the test moves the fake clock in 30-second steps, each step ending one wait: the first delay,
 * then each turn that lists sessions and starts the program where needed. reopenNow is called
 * directly and needs no clock. The last test checks which task scheduler the lookup finds.
 */
#include "agent/reopen_windows.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "testing/fake_clock.h"
#include "base/text.h"
#include "apps/ostrel/run_command.h"
#include "platform/system_tools.h"
#include "platform/tool_runner.h"
#include "testing/fake_security.h"
#include "testing/fake_service_manager.h"
#include "testing/fake_sessions.h"
#include "storetest/temp_dir.h"

namespace agent {
namespace {

using platform::kSessionActive;
using platform::kSessionDisconnected;

// Printed once for each successful run of the reopen task, so tests repeat it per run.
const std::string kTaskLine = "asked the reopen task to bring the window back\n";

// A service host with one window program installed beside the agent.
struct Host {
  storetest::TempDir tmp;
  // Written by the constructor, so each Host starts with the program present; tests remove it to
  // reach the missing case.
  std::string program = tmp / agent::kWindowProgram;
  platform::FakeServiceManager services;
  platform::FakeSecurity security;
  platform::FakeSessions sessions;
  base::FakeClock clock;
  // Every command passed to runTool, in call order; each call is answered with taskResult and
  // taskOutput.
  std::vector<platform::ToolCommand> tasks;
  base::Outcome taskResult;
  std::string taskOutput;
  std::ostringstream out, err;
  // Holds the run begun by Start; get() waits for it to return and rethrows whatever it threw.
  std::future<void> running;

  Host() { storetest::WriteAll(program, "exe"); }

  // The reopener keeps pointers to this Host's fakes, so it must not outlive the Host.
  windowReopener Reopener() {
    ReopenSystem sys;
    sys.services = &services;
    sys.security = &security;
    sys.sessions = &sessions;
    sys.clock = &clock;
    // The temp dir is the program folder: the window program is looked for there and the started
    // process works in it.
    sys.programDir = [this] { return tmp.path(); };
    sys.runTool = [this](const platform::ToolCommand& cmd, platform::ToolOutput* output) {
      tasks.push_back(cmd);
      output->out = taskOutput;
      return taskResult;
    };
    return windowReopener(sys, out, err);
  }
  void Start(const base::Context& ctx = base::Context::Background()) {
    // Runs on another thread because reopenWindows blocks on the fake clock until the test
    // advances it; ctx is copied into the lambda.
    running = std::async(std::launch::async, [this, ctx] { Reopener().reopenWindows(ctx); });
  }
  // Lets the next wait of the reopener run out: the first delay or a turn.
  void Tick() {
    // Waiting for the timer first makes the advance end that wait instead of passing before the
    // wait begins.
    clock.AwaitTimers(1);
    clock.Advance(std::chrono::seconds(30));
  }
  // Ticks until the reopener has returned; gives the number of ticks.
  int TickToEnd(int limit) {
    int n = 0;
    // A zero wait only polls the future; limit stops the loop should the reopener never end.
    while (running.wait_for(std::chrono::seconds(0)) != std::future_status::ready && n < limit) {
      // No pending timer means the reopener is between waits, so the loop yields instead of moving
      // time it would not see.
      if (clock.PendingTimers() == 0) {
        std::this_thread::yield();
        continue;
      }
      clock.Advance(std::chrono::seconds(30));
      ++n;
    }
    return n;
  }
  // Session ids of every start tried, failed ones included, in order.
  std::vector<uint32_t> Started() {
    std::vector<uint32_t> ids;
    for (const auto& s : sessions.Starts()) ids.push_back(s.session);
    return ids;
  }
};

// When not run as a service, the reopener returns at once: no timer, no listing, no task.
TEST(ReopenWindowsTest, AConsoleRunReopensNothing) {
  Host h;
  h.services.service = false;
  h.sessions.Set({{1, kSessionActive}});
  h.Reopener().reopenWindows(base::Context::Background());
  EXPECT_EQ(h.clock.PendingTimers(), 0u);
  EXPECT_EQ(h.sessions.Listings(), 0);
  EXPECT_TRUE(h.tasks.empty());
}

TEST(ReopenWindowsTest, AnotherAccountRunsTheTaskOnceAfterThirtySeconds) {
  struct Case {
    const char* name;
    base::Outcome result;
    std::string output;
    std::string wantOut, wantErr;
  };
  const Case cases[] = {
      {"task ran", {}, "SUCCESS: Attempted to run the scheduled task.\r\n", kTaskLine, ""},
      {"task failed", base::Fail("exit status 1"), "\r\nERROR: The system cannot find the file specified.\r\n", "",
       "could not reopen the window: the \\Halvern Torvik Connect\\Reopen window task did not run: exit status 1: "
       "ERROR: The system cannot find the file specified.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host h;
    // With this token the reopener runs the scheduled task instead of listing sessions.
    h.security.tokenUser = "S-1-5-20";
    h.taskResult = c.result;
    h.taskOutput = c.output;
    h.sessions.Set({{1, kSessionActive}});
    h.Start();
    h.clock.AwaitTimers(1);
    // At 29 seconds the first delay has not run out and no task has run; the last second lets it
    // run once and return.
    h.clock.Advance(std::chrono::seconds(29));
    EXPECT_TRUE(h.tasks.empty());
    h.clock.Advance(std::chrono::seconds(1));
    h.running.get();
    ASSERT_EQ(h.tasks.size(), 1u);
    EXPECT_EQ(h.tasks[0].name, platform::TaskTool());
    EXPECT_EQ(h.tasks[0].args, (std::vector<std::string>{"/Run", "/TN", "\\Halvern Torvik Connect\\Reopen window"}));
    EXPECT_EQ(h.sessions.Listings(), 0);
    EXPECT_TRUE(h.sessions.Starts().empty());
    // In the failing case the result "exit status 1" and the output, stripped of its "\r\n" line
    // ends, follow the task name in one error line, and nothing goes to out.
    EXPECT_EQ(h.out.str(), c.wantOut);
    EXPECT_EQ(h.err.str(), c.wantErr);
  }
}

TEST(ReopenWindowsTest, ServesEachSessionOfTheFirstListingOnceWhenActive) {
  Host h;
  h.sessions.Set({{0, kSessionActive},
                  {1, kSessionActive},
                  {2, kSessionActive},
                  {3, kSessionDisconnected},
                  {4, kSessionDisconnected},
                  {6, 1}});
  // Session 1 already runs the program under an upper-cased name, so names match regardless of
  // case; the process with no session and explorer.exe in session 2 count for nothing.
  h.sessions.SetProcesses({{base::ToUpper(agent::kWindowProgram), 1u}, {agent::kWindowProgram, std::nullopt},
                           {"explorer.exe", 2u}});
  h.sessions.FailStart(4, base::Error("the user name or password is incorrect"));
  h.Start();
  h.Tick();  // the first delay: turn one
  h.clock.AwaitTimers(1);
  // Of the first listing only 2 is started: 0 is not served, 1 has a window, 3 and 4 are
  // disconnected, and 6 is in neither of the two named states.
  EXPECT_EQ(h.Started(), std::vector<uint32_t>{2});
  EXPECT_EQ(h.out.str(), "reopened the window for session 2\n");

  // Session 3 comes back, 4 too, and 7 signs in only now.
  h.sessions.Set({{1, kSessionActive}, {2, kSessionActive}, {3, kSessionActive}, {4, kSessionActive},
                  {7, kSessionActive}});
  h.Tick();
  h.running.get();
  // The second turn starts 3 and tries 4, both from the first listing; 7 is new and gets nothing.
  // With those sessions handled the run returns.
  EXPECT_EQ(h.Started(), (std::vector<uint32_t>{2, 3, 4}));
  auto starts = h.sessions.Starts();
  EXPECT_EQ(starts[0].program, h.program);
  EXPECT_EQ(starts[0].args, std::vector<std::string>{"-tray"});
  EXPECT_EQ(starts[0].workDir, h.tmp.path());
  EXPECT_EQ(h.out.str(), "reopened the window for session 2\nreopened the window for session 3\n");
  // A failed start is printed to err and not tried again.
  EXPECT_EQ(h.err.str(), "could not reopen the window for session 4: the user name or password is incorrect\n");
  EXPECT_TRUE(h.tasks.empty());
}

TEST(ReopenWindowsTest, APrivilegeFailureHandsTheRestToTheTask) {
  Host h;
  h.sessions.Set({{1, kSessionActive}, {2, kSessionActive}, {3, kSessionActive}, {4, kSessionDisconnected},
                  {5, kSessionDisconnected}});
  // A missing privilege on a direct start moves the rest of the run onto the task.
  h.sessions.FailStart(1, platform::ErrPrivilegeNotHeld());
  h.Start();
  h.Tick();
  h.clock.AwaitTimers(1);
  // The failing session's own run of the task, and one for the others.
  EXPECT_EQ(h.Started(), std::vector<uint32_t>{1});
  // Two task runs after one turn: session 1's own, then one covering active sessions 2 and 3
  // together.
  EXPECT_EQ(h.tasks.size(), 2u);

  h.sessions.Set({{4, kSessionActive}, {5, kSessionActive}});
  h.Tick();
  h.running.get();
  // Sessions 4 and 5 returning costs one more task run for both.
  EXPECT_EQ(h.Started(), std::vector<uint32_t>{1});  // no direct start is tried again
  EXPECT_EQ(h.tasks.size(), 3u);
  EXPECT_EQ(h.out.str(), kTaskLine + kTaskLine + kTaskLine);

  Host failing;
  failing.taskResult = base::Fail("exit status 1");
  failing.sessions.Set({{1, kSessionActive}});
  failing.sessions.FailStart(1, platform::ErrPrivilegeNotHeld());
  failing.Start();
  failing.Tick();
  failing.running.get();
  // With the task failing as well, one error names both causes, and the empty output leaves the
  // line ending in ": ".
  EXPECT_EQ(failing.err.str(),
            "could not reopen the window: this service account cannot, and the \\Halvern Torvik Connect\\Reopen "
            "window task did not run: exit status 1: \n");
}

TEST(ReopenWindowsTest, EndsWhenItsSessionsGoOrAfterADay) {
  {
    SCOPED_TRACE("a disconnected session that never returns");
    Host h;
    h.sessions.Set({{3, kSessionDisconnected}});
    h.Start();
    int ticks = h.TickToEnd(5000);
    h.running.get();
    // 2881 ticks: one for the first delay, then 2880 turns, two a minute for 24 hours; the limit
    // of 5000 only guards against a run that never ends.
    EXPECT_EQ(ticks, 1 + 24 * 60 * 2);  // the first delay, then a day of turns
    EXPECT_TRUE(h.sessions.Starts().empty());
  }
  {
    SCOPED_TRACE("it signs out");
    Host h;
    h.sessions.Set({{3, kSessionDisconnected}});
    h.Start();
    h.Tick();
    h.clock.AwaitTimers(1);
    // The empty listing means session 3 signed out, so the next turn ends the run without a start.
    h.sessions.Set({});
    h.Tick();
    h.running.get();
    EXPECT_TRUE(h.sessions.Starts().empty());
  }
  {
    SCOPED_TRACE("the service stops");
    Host h;
    h.sessions.Set({{3, kSessionDisconnected}});
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    h.Start(ctx);
    h.Tick();
    h.clock.AwaitTimers(1);
    // Cancelling ends the run during its wait; get() returning is the check.
    cancel();
    h.running.get();
  }
  {
    SCOPED_TRACE("no window program");
    Host h;
    std::filesystem::remove(h.program);
    h.sessions.Set({{1, kSessionActive}});
    h.Start();
    h.Tick();
    h.running.get();
    // Without the program the run ends after the first delay, before any listing, and prints
    // nothing.
    EXPECT_EQ(h.sessions.Listings(), 0);
    EXPECT_EQ(h.out.str() + h.err.str(), "");
  }
  {
    SCOPED_TRACE("the sessions cannot be listed");
    Host h;
    h.sessions.SetListError(base::Error("RPC server is unavailable"));
    h.Start();
    h.Tick();
    h.running.get();
    // A listing failure is printed once and ends the run.
    EXPECT_EQ(h.err.str(), "could not list the signed-in sessions to reopen the window: RPC server is unavailable\n");
  }
}

TEST(ReopenNowTest, StartsTheWindowInEveryActiveSessionWithoutOne) {
  Host h;
  h.sessions.Set({{0, kSessionActive},
                  {1, kSessionActive},
                  {2, kSessionActive},
                  {3, kSessionDisconnected},
                  {4, kSessionActive}});
  h.sessions.SetProcesses({{base::ToLower(agent::kWindowProgram), 1u}});
  h.sessions.FailStart(4, platform::ErrPrivilegeNotHeld());
  // reopenNow works on a single listing at once, with no delay and no clock.
  auto st = h.Reopener().reopenNow();
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_EQ(h.Started(), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(h.out.str(), "reopened the window for session 2\n");
  // A failure in one session is printed with its number and still leaves the overall result
  // successful.
  EXPECT_EQ(h.err.str(), "session 4: a required privilege is not held by the client\n");
  EXPECT_TRUE(h.tasks.empty());  // no fall-back to the task here
}

TEST(ReopenNowTest, Failures) {
  {
    Host h;
    std::filesystem::remove(h.program);
    auto st = h.Reopener().reopenNow();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), agent::kWindowProgram + " is not installed beside this program");
  }
  {
    Host h;
    h.sessions.SetListError(base::Error("loginctl: exit status 1"));
    auto st = h.Reopener().reopenNow();
    ASSERT_FALSE(st);
    // reopenNow returns the listing error, with its own prefix, as its failed result instead of
    // printing it.
    EXPECT_EQ(st.error().Message(), "could not list the signed-in sessions: loginctl: exit status 1");
  }
  // The command itself, on this machine: no window program beside the tests.
  clitest::Outcome r = clitest::run({"reopen-windows", "-ignored"});
  // The command is run in-process: the missing program gives exit status 1 and the message after
  // the command's prefix.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ostrel reopen-windows: " + agent::kWindowProgram + " is not installed beside this program\n");
}

// The reopen task is run by the task scheduler of the system folder, never
// by a "schtasks" planted in the working folder, which Windows would search
// first. (Running it proves nothing here: Wine's schtasks runs no task.)
TEST(ReopenTaskTest, TheTaskSchedulerIsTheSystemFoldersOwn) {
  storetest::TempDir bin;
  // Puts an executable named schtasks.exe into a fresh folder that then becomes the working
  // folder.
  std::filesystem::copy_file(OSTREL_AGENT_TEST_TOOL, bin / "schtasks.exe");
  const auto was = std::filesystem::current_path();
  std::filesystem::current_path(bin.path());
  auto path = platform::LookPath(platform::TaskTool());
  // The working folder is restored before any assertion, so a failed check cannot leave later
  // tests running in bin.
  std::filesystem::current_path(was);
  ASSERT_TRUE(path) << path.error().Message();
  // Even with that copy in the working folder, the lookup resolves to the one in system32.
  EXPECT_TRUE(base::ToLower(*path).ends_with("\\system32\\schtasks.exe")) << *path;
  EXPECT_TRUE(std::filesystem::exists(*path)) << *path;
}

}  // namespace
}  // namespace agent
