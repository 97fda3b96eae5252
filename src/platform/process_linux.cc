/*
 * Starts programs with posix_spawn in a session of their own with the null device for their
 * streams, and reads other processes' liveness from /proc. The child object keeps only the id;
 * Wait reaps it with waitpid, and the program-name StartDetached hands that wait to a detached
 * thread.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "platform/tool_runner.h"

extern char** environ;

namespace platform {
namespace {

class child : public Process {
 public:
  explicit child(pid_t pid) : pid_(pid) {}
  int Pid() const override { return static_cast<int>(pid_); }
  base::Result<int> Wait() override {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return base::Fail(base::SysFail("wait", std::to_string(pid_), errno));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_;
};

}  // namespace

base::Result<std::unique_ptr<Process>> StartDetached(const DetachedStart& start) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Every descriptor from 3 up is closed in the child, so it inherits none of ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!start.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, start.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The child starts with no signal blocked and every signal at its default action, whatever this
  // process has set.
  posix_spawnattr_setsigdefault(&attr, &all);
  // A session of its own: no controlling terminal, and a console's
  // interrupt aimed at us does not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(start.path.c_str()));
  for (const auto& a : start.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, start.path.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number rather than setting errno.
  if (rc != 0) return base::Fail(base::SysFail("fork/exec", start.path, rc));
  return std::unique_ptr<Process>(new child(pid));
}

base::Outcome StartDetached(const std::string& program, const std::vector<std::string>& args) {
  auto path = LookPath(program);
  if (!path) return base::Fail(path.error());
  auto started = StartDetached(DetachedStart{.path = *path, .args = args});
  if (!started) return base::Fail(started.error());
  // The thread owns the process object and waits on it, so the ended child is reaped rather than
  // staying a zombie.
  std::thread([proc = std::shared_ptr<Process>(std::move(*started))] { (void)proc->Wait(); }).detach();
  return {};
}

bool ProcessAlive(int64_t pid) {
  // Ids above INT32_MAX are not valid pid_t values.
  if (pid <= 0 || pid > INT32_MAX) return false;
  // The state letter follows the command name in parentheses; a zombie has
  // ended and only waits for its parent to read the exit code.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The command name may itself hold ')' or blanks, so the last one is searched: for "42 (a) b) S
  // 1" the state is the S two bytes after it.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace platform
