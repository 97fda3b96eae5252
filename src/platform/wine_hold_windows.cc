/*
 * Under Wine, keeps a suspended copy of this program alive inside a job object for as long as the
 * caller holds the job's handle. UnderWine detects Wine by an export of ntdll. HoldWineServer
 * makes the job before starting anything, so a failure there starts no process.
 */
#include "platform/wine_hold_windows.h"

#include <windows.h>

#include "platform/handles_windows.h"
#include "platform/host.h"
#include "platform/process_start_windows.h"

namespace platform {
namespace {

base::Error holdFail(const base::Error& cause) { return base::Wrap(cause, "keeping Wine's server up"); }

}  // namespace

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

base::Result<OwnedHandle> HoldWineServer() {
  auto self = ExecutablePath();
  if (!self) return base::Fail(holdFail(self.error()));
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return base::Fail(holdFail(win::LastFail("CreateJobObject")));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Kill-on-close ends the copy when the job's last handle closes, which includes this process
  // ending and its handles being closed.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return base::Fail(holdFail(win::LastFail("SetInformationJobObject")));
  auto started = StartProcess(*self, {}, "", {.flags = CREATE_SUSPENDED | CREATE_NO_WINDOW});
  if (!started) return base::Fail(holdFail(Win32Fail("CreateProcess", *self, started.error())));
  OwnedHandle process(started->process), thread(started->thread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    base::Error e = win::LastFail("AssignProcessToJobObject");
    // The copy is not in the job, so nothing else would end it.
    TerminateProcess(process.get(), 1);
    return base::Fail(holdFail(e));
  }
  return job;
}

}  // namespace platform
