/*
 * Finds tools on PATH and runs them through posix_spawn, capturing standard output, and standard
 * error when asked, through pipes. RunTool derives a watch context from the caller's context and
 * time-out, and a watcher thread kills the tool's whole process group once that context is done.
 * The main thread drains the pipes to their end and waits for the exit without reaping it. It then
 * marks the run finished under the mutex, stops and joins the watcher, and only then reaps. The
 * exit status is turned into an error text in Go's style.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/path.h"
#include "platform/tool_runner.h"

extern char** environ;

namespace platform {
namespace {

// Go's findExecutable: a file (not a folder) with an execute bit.
int checkExecutable(const std::string& path) {
  // Returns 0 when the file can run, stat's errno (such as ENOENT) when it cannot be examined, and
  // EACCES for a folder or a file with no execute bit; any of the three bits counts.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Owns one descriptor, -1 for none, and closes it on reset or destruction; copying is disabled so
// that no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Lower-cases the first letter to match Go's text, e.g. "Killed" becomes "killed", which gives
// "signal: killed"; when strsignal gives null, the text is "signal N".
std::string signalText(int sig) {
  const char* s = strsignal(sig);
  std::string text = s ? s : "signal " + std::to_string(sig);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Reads both pipes until each reaches its end.
void drain(int out_fd, int err_fd, ToolOutput* output) {
  // poll ignores an entry of -1, so an err_fd of -1 (no separate stderr) counts as already closed.
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&output->out, &output->err};
  char buf[16384];
  for (;;) {
    int open = 0;
    for (auto& p : fds) open += p.fd >= 0;
    if (open == 0) return;
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
  }
}

}  // namespace

base::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (int err = checkExecutable(name); err != 0)
      return base::Fail(base::Wrap(base::SysFail("stat", name, err), "exec: " + quoted(name)));
    return name;
  }
  // An unset PATH is treated as empty, and an empty PATH yields one empty entry that is skipped,
  // giving the not-found error. "/usr/bin::/bin" yields "/usr/bin", "" and "/bin", and a trailing
  // colon adds a final empty entry.
  const char* env = getenv("PATH");
  std::string path = env ? env : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    // A relative entry would run whatever the working folder holds.
    if (!base::filepath::IsAbs(dir) || name.empty()) continue;
    std::string candidate = base::filepath::Join(dir, name);
    // The first match in PATH order wins.
    if (checkExecutable(candidate) == 0) return candidate;
  }
  return base::Fail("exec: " + quoted(name) + ": executable file not found in $PATH");
}

base::Outcome RunTool(const ToolCommand& cmd, ToolOutput* output) {
  *output = ToolOutput{};
  auto path = LookPath(cmd.name);
  if (!path) return base::Fail(path.error());

  base::Clock& clock = cmd.clock ? *cmd.clock : base::RealClock();
  base::Context parent = cmd.ctx ? *cmd.ctx : base::Context::Background();
  // A time-out of zero or less gives a plain cancel, which stop_watch uses to release the watcher.
  auto [watch, stop_watch] = cmd.timeout > base::Duration::zero() ? base::WithTimeout(parent, clock, cmd.timeout)
                                                                  : base::WithCancel(parent);
  if (auto st = watch.Err(); !st) {
    stop_watch();
    return st;
  }

  // err_pipe starts at -1, so without kSeparate err_r holds -1 and drain treats it as closed.
  int out_pipe[2], err_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return base::Fail(base::SysFail("pipe", "", errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]), err_r, err_w;
  if (cmd.stderr_mode == Stderr::kSeparate) {
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return base::Fail(base::SysFail("pipe", "", errno));
    err_r.reset(err_pipe[0]);
    err_w.reset(err_pipe[1]);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate made by dup2 lacks close-on-exec, so it survives exec while the original pipe
  // descriptors close.
  posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  switch (cmd.stderr_mode) {
    case Stderr::kDiscard: posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0); break;
    case Stderr::kSeparate: posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2); break;
    case Stderr::kMerged: posix_spawn_file_actions_adddup2(&fa, out_w.get(), 2); break;
  }
  // Descriptors opened elsewhere without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a kill reaches whatever the tool started; and
  // the default signal mask and dispositions, whatever ours are.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group id 0 makes the group id equal the child's pid, which is what kill(-pid) at the watcher
  // targets.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // argv[0] is the name as given, not the resolved path.
  argv.push_back(const_cast<char*>(cmd.name.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // Our write ends must close here, or drain would never see end of file.
  out_w.reset();
  err_w.reset();
  if (rc != 0) {
    stop_watch();
    return base::Fail(base::Wrap(base::SysFail("fork/exec", *path, rc), "exec: " + quoted(cmd.name)));
  }

  if (cmd.onStart) cmd.onStart(static_cast<int>(pid));

  // The watcher kills the group only while the tool is not yet reaped, so
  // the process id cannot have passed to another process.
  std::mutex mu;
  bool finished = false, killed = false;
  // WaitDone returns when the context ends or when stop_watch cancels it; in the latter case
  // finished is already set, so no kill happens.
  std::thread watcher([&, watch = watch] {
    watch.WaitDone();
    std::lock_guard lk(mu);
    if (finished) return;
    killed = true;
    kill(-pid, SIGKILL);
  });

  // Returns only when every holder of the write ends has closed them, including processes the tool
  // started.
  drain(out_r.get(), err_r.get(), output);
  siginfo_t info;
  // WNOWAIT leaves the exited tool unreaped, so its pid stays reserved while the watcher might
  // still kill.
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard lk(mu);
    finished = true;
  }
  stop_watch();
  watcher.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  // Returns the watch context's error, or "signal: killed" when the watch reports none.
  if (killed) {
    auto st = watch.Err();
    return st ? base::Outcome(base::Fail("signal: killed")) : st;
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    // For example, code 3 gives "exit status 3" with ExitStatus{3}.
    return base::Fail(base::Error::Typed(ExitStatus{code}, "exit status " + std::to_string(code)));
  }
  if (WIFSIGNALED(status))
    return base::Fail(base::Error::Typed(ExitStatus{-1}, "signal: " + signalText(WTERMSIG(status))));
  return base::Fail(base::Error::Typed(ExitStatus{-1}, "exit status unknown"));
}

}  // namespace platform
