// The Windows tool runner. A bare tool name is taken from the system folder
// (System32) alone: Windows would otherwise look in the program's own folder
// and the working folder first. The argument list is quoted by the rules
// the C runtime parses it back with; the tool inherits exactly its three
// standard handles; and it runs in a job object, so a kill ends it and
// everything it started.
#include <windows.h>

#include <mutex>
#include <thread>

#include "platform/process_start_windows.h"
#include "platform/tool_runner.h"
#include "platform/win32_windows.h"

namespace platform {
namespace {

using Handle = OwnedHandle;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

bool hasSeparator(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

// A pipe whose writing end the tool inherits and whose reading end it never
// sees.
bool makePipe(Handle* r, Handle* w) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE hr = nullptr, hw = nullptr;
  if (!CreatePipe(&hr, &hw, &sa, 0)) return false;
  r->reset(hr);
  w->reset(hw);
  return SetHandleInformation(hr, HANDLE_FLAG_INHERIT, 0) != 0;
}

Handle openNull(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
}

void drain(HANDLE h, std::string* sink) {
  char buf[16384];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink->append(buf, n);
}

base::Error startError(const std::string& path, const std::string& name, unsigned long code) {
  return base::Wrap(Win32Fail("fork/exec", path, code), "exec: " + quoted(name));
}

}  // namespace

base::Result<std::string> LookPath(const std::string& name) {
  if (hasSeparator(name)) {
    DWORD attrs = GetFileAttributesW(Widen(name).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
      return base::Fail(base::Wrap(Win32Fail("stat", name, GetLastError()), "exec: " + quoted(name)));
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return base::Fail("exec: " + quoted(name) + ": is a directory");
    return name;
  }
  std::string file = name;
  if (file.find('.') == std::string::npos) file += ".exe";
  std::string candidate = SystemFolder() + "\\" + file;
  DWORD attrs = name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Widen(candidate).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
    return base::Fail("exec: " + quoted(name) + ": executable file not found in %PATH%");
  return candidate;
}

base::Outcome RunTool(const ToolCommand& cmd, ToolOutput* output) {
  *output = ToolOutput{};
  auto path = LookPath(cmd.name);
  if (!path) return base::Fail(path.error());

  base::Clock& clock = cmd.clock ? *cmd.clock : base::RealClock();
  base::Context parent = cmd.ctx ? *cmd.ctx : base::Context::Background();
  auto [watch, stop_watch] = cmd.timeout > base::Duration::zero() ? base::WithTimeout(parent, clock, cmd.timeout)
                                                                  : base::WithCancel(parent);
  if (auto st = watch.Err(); !st) {
    stop_watch();
    return st;
  }

  Handle out_r, out_w, err_r, err_w;
  Handle null_in = openNull(GENERIC_READ), null_out = openNull(GENERIC_WRITE);
  if (!makePipe(&out_r, &out_w) || (cmd.stderr_mode == Stderr::kSeparate && !makePipe(&err_r, &err_w)) ||
      !null_in.valid() || !null_out.valid()) {
    stop_watch();
    return base::Fail(Win32Fail("pipe", "", GetLastError()));
  }
  HANDLE err_target = cmd.stderr_mode == Stderr::kSeparate ? err_w.get()
                      : cmd.stderr_mode == Stderr::kMerged ? out_w.get()
                                                           : null_out.get();

  Handle job(CreateJobObjectW(nullptr, nullptr));
  auto started = StartProcess(*path, cmd.args, "",
                                   {.in = null_in.get(), .out = out_w.get(), .err = err_target, .flags = CREATE_SUSPENDED});
  if (!started) {
    stop_watch();
    return base::Fail(startError(*path, cmd.name, started.error()));
  }
  Handle process(started->process), thread(started->thread);
  // In the job before it runs a single instruction, so nothing it starts
  // escapes the kill.
  if (job.valid()) AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  out_w.reset();
  err_w.reset();

  if (cmd.onStart) cmd.onStart(static_cast<int>(started->pid));

  std::mutex mu;
  bool finished = false, killed = false;
  std::thread watcher([&, watch = watch] {
    watch.WaitDone();
    std::lock_guard lk(mu);
    if (finished) return;
    killed = true;
    if (!job.valid() || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
  });

  std::thread err_reader;
  if (err_r.valid()) err_reader = std::thread([&] { drain(err_r.get(), &output->err); });
  drain(out_r.get(), &output->out);
  if (err_reader.joinable()) err_reader.join();
  WaitForSingleObject(process.get(), INFINITE);
  {
    std::lock_guard lk(mu);
    finished = true;
  }
  stop_watch();
  watcher.join();

  if (killed) {
    auto st = watch.Err();
    return st ? base::Outcome(base::Fail("signal: killed")) : st;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code))
    return base::Fail(base::Error::Typed(ExitStatus{-1}, "exit status unknown"));
  if (code == 0) return {};
  return base::Fail(base::Error::Typed(ExitStatus{static_cast<int>(code)}, "exit status " + std::to_string(code)));
}

}  // namespace platform
