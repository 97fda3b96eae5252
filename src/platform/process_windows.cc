// Processes on Windows. A detached program gets no handle of ours at all
// (a child that inherited a capture pipe would keep its reader waiting for
// as long as the child lives), no console, a process group of its own and,
// when asked, leaves the service's job; a job that forbids leaving it makes
// the start try again inside the job.
#include "platform/process.h"

#include <windows.h>

#include <thread>

#include "platform/process_start_windows.h"
#include "platform/tool_runner.h"
#include "platform/win32_windows.h"

namespace platform {
namespace {

class child : public Process {
 public:
  child(HANDLE process, uint32_t pid) : process_(process), pid_(pid) {}
  int Pid() const override { return static_cast<int>(pid_); }
  base::Result<int> Wait() override {
    if (WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0)
      return base::Fail(Win32Fail("wait", std::to_string(pid_), GetLastError()));
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return -1;
    return static_cast<int>(code);
  }

 private:
  OwnedHandle process_;
  uint32_t pid_;
};

}  // namespace

base::Result<std::unique_ptr<Process>> StartDetached(const DetachedStart& start) {
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  auto started = StartProcess(start.path, start.args, start.dir,
                              {.flags = flags | (start.breakAway ? CREATE_BREAKAWAY_FROM_JOB : 0u)});
  if (!started && start.breakAway && started.error() == ERROR_ACCESS_DENIED)
    started = StartProcess(start.path, start.args, start.dir, {.flags = flags});
  if (!started) return base::Fail(Win32Fail("fork/exec", start.path, started.error()));
  CloseHandle(started->thread);
  return std::unique_ptr<Process>(new child(started->process, started->pid));
}

base::Outcome StartDetached(const std::string& program, const std::vector<std::string>& args) {
  auto path = LookPath(program);
  if (!path) return base::Fail(path.error());
  // Nothing lingers on Windows once the handle is closed: no waiter needed.
  auto started = StartDetached(DetachedStart{.path = *path, .args = args});
  if (!started) return base::Fail(started.error());
  return {};
}

bool ProcessAlive(int64_t pid) {
  if (pid <= 0 || pid > UINT32_MAX) return false;
  OwnedHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (h.valid()) return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
  // Without the right to wait, the exit code tells: 259 while it runs.
  h.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  DWORD code = 0;
  return h.valid() && GetExitCodeProcess(h.get(), &code) && code == STILL_ACTIVE;
}

}  // namespace platform
