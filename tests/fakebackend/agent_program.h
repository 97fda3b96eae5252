// The agent program run as the service manager runs it, against a fake
// backend: a configuration directory signed in as an enrolment leaves it
// (fakebackend/signed_in_config.h), and the program started with its output
// in a log. For tests and benchmarks that run the program itself (Linux).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fakebackend/signed_in_config.h"

extern char** environ;

namespace fakebackend {

// A test's folders for the program: configDir signed in as above (the
// secret store's machine key in tmp) and an empty export folder.
inline bool PrepareSignedIn(FakeBackend& fake, const std::string& tmp, const std::string& configDir,
                            const std::string& exportDir) {
  std::error_code ec;
  std::filesystem::create_directories(configDir, ec);
  std::filesystem::create_directories(exportDir, ec);
  ::setenv("OSTREL_MACHINE_KEY", (tmp + "/machine.key").c_str(), 1);
  return WriteSignedInConfig(fake, configDir);
}

// Starts program with args (args[0] being the program), standard input
// from /dev/null, then output set up by `output` on the file actions, in a
// session of its own when `detached`. 0 when it cannot start.
template <class Output>
pid_t spawnWith(const std::string& program, std::vector<std::string>& args, bool detached, Output output) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
  output(&io);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (detached) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &io, &attr, argv.data(), environ) != 0) pid = 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&io);
  return pid;
}

// Starts program with args (args[0] being the program), standard input
// from /dev/null and both outputs appended to log. 0 when it cannot start.
inline pid_t StartLogged(const std::string& program, std::vector<std::string> args, const std::string& log) {
  return spawnWith(program, args, false, [&](posix_spawn_file_actions_t* io) {
    posix_spawn_file_actions_addopen(io, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(io, 1, 2);
  });
}

// Starts program as a service manager does: in a session of its own, with
// no terminal, standard input from /dev/null and both outputs into a pipe
// whose reading end is handed back in *unread, for the caller to keep open
// and never read. 0 when it cannot start.
inline pid_t StartDetached(const std::string& program, std::vector<std::string> args, int* unread) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return 0;
  pid_t pid = spawnWith(program, args, true, [&](posix_spawn_file_actions_t* io) {
    posix_spawn_file_actions_adddup2(io, p[1], 1);
    posix_spawn_file_actions_adddup2(io, p[1], 2);
  });
  ::close(p[1]);
  if (pid == 0) {
    ::close(p[0]);
    return 0;
  }
  *unread = p[0];
  return pid;
}

}  // namespace fakebackend
