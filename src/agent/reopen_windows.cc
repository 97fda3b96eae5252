/*
 * Brings the tray window program back into signed-in desktop sessions after the service starts.
 * reopenWindows runs only as a service. It waits, then either asks a scheduled task once (when not
 * running as LocalSystem) or starts the program in each active session that lacks it, checking
 * every 30 seconds for up to a day. reopenNow does one immediate round. Every system call goes
 * through the ReopenSystem held in sys_.
 */
#include "agent/reopen_windows.h"

#include <fmt/format.h>

#include <ostream>

#include "base/path.h"
#include "base/text.h"
#include "platform/filesystem.h"
#include "platform/system_tools.h"
#include "platform/host.h"

namespace agent {
namespace {

constexpr base::Duration kFirstDelay = std::chrono::seconds(30);
constexpr base::Duration kTurn = std::chrono::seconds(30);
constexpr base::Duration kLifetime = std::chrono::hours(24);

std::string runningProgramDir() {
  auto exe = platform::ExecutablePath();
  return exe ? base::filepath::Dir(*exe) : std::string();
}

}  // namespace

windowReopener::windowReopener(ReopenSystem system, std::ostream& out, std::ostream& err)
    : sys_(std::move(system)), out_(out), err_(err) {
  // Without a given programDir, the folder of the running executable is used.
  if (!sys_.programDir) sys_.programDir = runningProgramDir;
}

std::string windowReopener::windowExe() {
  std::string dir = sys_.programDir();
  if (dir.empty()) return "";
  std::string path = base::filepath::Join(dir, kWindowProgram);
  auto info = platform::RealFileSystem().Stat(path);
  // A folder by that name counts as absent; the empty string means not installed.
  return info && !info->IsDir() ? path : "";
}

bool windowReopener::isLocalSystem() {
  auto user = sys_.security->TokenUser();
  // A token that cannot be read counts as not LocalSystem.
  return user && *user == platform::kLocalSystemSid;
}

base::Result<std::map<uint32_t, uint32_t>> windowReopener::userSessionsErr() {
  auto all = sys_.sessions->List();
  if (!all) return base::Fail(all.error());
  std::map<uint32_t, uint32_t> users;
  for (auto [id, state] : *all) {
    if (id == 0) continue;  // the services' own session shows no desktop
    // Only active and disconnected sessions are kept, as id to state; every other state is
    // dropped.
    if (state == platform::kSessionActive || state == platform::kSessionDisconnected) users[id] = state;
  }
  return users;
}

std::map<uint32_t, uint32_t> windowReopener::userSessions() {
  auto users = userSessionsErr();
  // An empty map on failure makes every pending session in the loop look signed out, so each is
  // dropped that turn.
  return users ? *users : std::map<uint32_t, uint32_t>{};
}

std::set<uint32_t> windowReopener::windowSessions() {
  std::set<uint32_t> found;
  auto procs = sys_.sessions->Processes();
  // When the process list fails, every active session looks windowless and gets a start attempt.
  if (!procs) return found;
  for (const platform::ProcessEntry& p : *procs)
    if (p.session && base::EqualFold(p.name, kWindowProgram)) found.insert(*p.session);
  return found;
}

base::Outcome windowReopener::startInSession(uint32_t session, const std::string& program) {
  return sys_.sessions->StartInSession(session, program, {"-tray"}, base::filepath::Dir(program));
}

base::Outcome windowReopener::runReopenTask() {
  platform::ToolCommand cmd{platform::TaskTool(), {"/Run", "/TN", kReopenTask}};
  // Stderr is merged so the failure message carries the tool's trimmed output.
  cmd.stderr_mode = platform::Stderr::kMerged;
  platform::ToolOutput output;
  if (auto st = sys_.runTool(cmd, &output); !st)
    return base::Fail(base::WrapAs(
        st.error(), fmt::format("{}: {}", st.error().Message(), base::TrimSpace(output.out))));
  return {};
}

void windowReopener::sayHowTaskWent(const base::Outcome& st) {
  if (!st) {
    err_ << fmt::format("could not reopen the window: this service account cannot, and the {} task did not run: {}\n",
                        kReopenTask, st.error().Message())
         << std::flush;
  } else {
    out_ << "asked the reopen task to bring the window back\n" << std::flush;
  }
}

void windowReopener::reopenWindows(const base::Context& ctx) {
  auto service = sys_.services->IsService();
  // This also returns when it cannot tell whether it runs as a service.
  if (!service || !*service) return;
  // Wait returns true when ctx ends, which stops the whole attempt.
  if (ctx.Wait(*sys_.clock, kFirstDelay)) return;
  std::string program = windowExe();
  if (program.empty()) return;

  // Without LocalSystem there is no per-session loop: the task runs once and its result is
  // reported.
  if (!isLocalSystem()) {
    if (auto st = runReopenTask(); !st)
      err_ << fmt::format("could not reopen the window: the {} task did not run: {}\n", kReopenTask,
                          st.error().Message())
           << std::flush;
    else
      out_ << "asked the reopen task to bring the window back\n" << std::flush;
    return;
  }

  // Only the sessions signed in now are served; later sign-ins start the
  // window themselves.
  std::set<uint32_t> pending;
  // On a listing failure pending stays empty and the loop below never runs.
  if (auto listed = userSessionsErr(); !listed) {
    err_ << fmt::format("could not list the signed-in sessions to reopen the window: {}\n", listed.error().Message())
         << std::flush;
  } else {
    for (const auto& [id, state] : *listed) pending.insert(id);
  }

  // The deadline is on the monotonic clock, so changes to the wall clock do not stretch or cut the
  // 24 hours.
  const base::Duration deadline = sys_.clock->Monotonic() + kLifetime;
  bool useTask = false;  // on from the first privilege failure for good
  while (!pending.empty() && sys_.clock->Monotonic() < deadline) {
    std::map<uint32_t, uint32_t> listed = userSessions();
    std::set<uint32_t> withWindow = windowSessions();
    bool taskRanThisTurn = false;
    for (auto it = pending.begin(); it != pending.end();) {
      uint32_t id = *it;
      auto found = listed.find(id);
      if (found == listed.end()) {  // signed out
        it = pending.erase(it);
        continue;
      }
      // A disconnected session stays pending each turn until it becomes active, signs out or the
      // deadline passes.
      if (found->second != platform::kSessionActive) {  // disconnected: wait for it
        ++it;
        continue;
      }
      if (withWindow.count(id)) {
        it = pending.erase(it);
        continue;
      }
      // The task runs at most once per turn, and each active windowless session is dropped after
      // it.
      if (useTask) {
        // The task serves every signed-in session at once.
        if (!taskRanThisTurn) sayHowTaskWent(runReopenTask());
        taskRanThisTurn = true;
        it = pending.erase(it);
        continue;
      }
      base::Outcome st = startInSession(id, program);
      // From a privilege failure on, this and every later session go through the task instead.
      if (!st && st.error().Is(platform::ErrPrivilegeNotHeld())) {
        sayHowTaskWent(runReopenTask());
        useTask = true;
      } else if (!st) {
        err_ << fmt::format("could not reopen the window for session {}: {}\n", id, st.error().Message()) << std::flush;
      } else {
        out_ << fmt::format("reopened the window for session {}\n", id) << std::flush;
      }
      // Any outcome, failure included, drops the session: a failed start is not retried.
      it = pending.erase(it);
    }
    if (pending.empty()) return;
    if (ctx.Wait(*sys_.clock, kTurn)) return;
  }
}

base::Outcome windowReopener::reopenNow() {
  std::string program = windowExe();
  if (program.empty()) return base::Fail(fmt::format("{} is not installed beside this program", kWindowProgram));
  auto listed = userSessionsErr();
  // Only the listing fails the call; per-session start failures are reported and the result is
  // still success.
  if (!listed) return base::Fail(base::Wrap(listed.error(), "could not list the signed-in sessions"));
  std::set<uint32_t> withWindow = windowSessions();
  for (const auto& [id, state] : *listed) {
    // Disconnected sessions are skipped here rather than waited for.
    if (state != platform::kSessionActive || withWindow.count(id)) continue;
    if (auto st = startInSession(id, program); !st)
      err_ << fmt::format("session {}: {}\n", id, st.error().Message()) << std::flush;
    else
      out_ << fmt::format("reopened the window for session {}\n", id) << std::flush;
  }
  return {};
}

void reopenWindows(const base::Context& ctx, std::ostream& out, std::ostream& err) {
  // Uses a default ReopenSystem; of its members, the code shown fills in only programDir, in the
  // constructor.
  windowReopener(ReopenSystem{}, out, err).reopenWindows(ctx);
}

base::Outcome reopenNow(std::ostream& out, std::ostream& err) {
  return windowReopener(ReopenSystem{}, out, err).reopenNow();
}

}  // namespace agent
