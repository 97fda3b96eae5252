// The Windows service "Ostrel" under Wine's service manager, driven from a
// Linux program beside Wine: enrolled with `ostrel enroll`, registered with
// `sc create`, started with `sc start`, stopped with `sc stop`, and ended as
// a power cut ends it by ending the whole Wine instance (`wineserver -k`):
// after a TerminateProcess Wine's service manager goes on reporting the
// service as running, so sc could not start it again, where a Wine started
// afresh, as a machine after a power cut, knows nothing running. Shared by
// the kill test and the model under sc.
//
//   OSTREL_WINDOWS_PROGRAM=.../ostrel.exe OSTREL_WINE_RUN=scripts/wine-run
//   WINEPREFIX=<a prefix of the test's own>
//
// Nothing else may run in the prefix meanwhile: the power cut ends it too.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "storetest/eventually.h"
#include "storetest/temp_dir.h"

extern char** environ;

namespace undersc {

namespace fs = std::filesystem;

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A Linux path as Wine's drive Z: names it.
inline std::string winPath(const std::string& path) {
  std::string out = "Z:" + fs::absolute(path).lexically_normal().string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

struct Ran {
  int code = -1;
  std::string out;
};

class Service {
 public:
  // The configuration directory and export folder as the service names them.
  static constexpr const char* kConfigDir = "C:\\ProgramData\\ostrel";
  static constexpr const char* kExportDir = "C:\\ems";

  // Why the test cannot run here, or empty text.
  std::string Missing() const {
    if (program.empty() || prefix.empty() || wineRun.empty())
      return "run by the Windows build's suite: OSTREL_WINDOWS_PROGRAM, OSTREL_WINE_RUN and WINEPREFIX";
    return "";
  }

  // Wine made ready with no service left by an earlier run, the PC
  // enrolled with the backend at backendUrl (e-mail and password known
  // there) and the service registered to run with runOptions. Gives what
  // failed, or empty text.
  std::string Install(const std::string& backendUrl, const std::string& email, const std::string& password,
                      const std::string& runOptions) {
    ::setenv("WINEARCH", "win64", 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // The prefix is made on first use; its server must be gone before each
    // start below, as on a machine where nothing of Wine runs.
    ::setenv("OSTREL_WINESERVER_LINGER", "0", 1);
    if (run({wineRun, "cmd.exe", "/c", "exit", "0"}).code != 0) return "Wine did not start in " + prefix;
    ::unsetenv("OSTREL_WINESERVER_LINGER");
    PowerCut();
    // Wine's server writes the registry out when it ends of itself, so
    // every change to the service's registration is left to settle so
    // before a power cut.
    run({"wine", "sc", "delete", "Ostrel"});
    Settle();
    fs::remove_all(drive / "ProgramData/ostrel");
    fs::remove_all(exportDir);
    fs::create_directories(exportDir);
    Ran enrolled = run({"wine", program, "enroll", "-config-dir", kConfigDir, "-backend", backendUrl, "-email", email,
                        "-password-stdin", "-shop-id", "shop-1", "-watch-dir", kExportDir},
                       password + "\n");
    if (enrolled.code != 0) return "enroll: " + enrolled.out;
    Ran created = run({"wine", "sc", "create", "Ostrel", "binPath=",
                       program + " run -config-dir " + kConfigDir + " " + runOptions + " " + kExportDir});
    if (created.code != 0) return "sc create: " + created.out;
    Settle();
    return "";
  }

  // Runs args (args[0] looked up in PATH) with input on its standard
  // input; its exit status and both outputs.
  Ran run(std::vector<std::string> args, const std::string& input = "") {
    const std::string in = tmp / "in", out = tmp / "out";
    storetest::WriteAll(in, input);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&io, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&io, 1, 2);
    pid_t pid = 0;
    Ran r;
    if (posix_spawnp(&pid, argv[0], &io, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&io);
    r.out = storetest::ReadAll(out);
    return r;
  }

  // Every process of the prefix ends at once, the service's among them,
  // and Wine's server with them, as at a power cut.
  void PowerCut() {
    run({"wineserver", "-k"});
    run({"wineserver", "-w"});
  }

  // Wine ends of itself once its last program has, saving its registry.
  void Settle() { run({"wineserver", "-w"}); }

  // The service as a shop's PC starts it, Wine booting anew when it is
  // not running.
  Ran Start() { return run({"wine", "sc", "start", "Ostrel"}); }

  // sc stop, then until sc reports the service stopped (at most limit).
  bool Stop(std::chrono::milliseconds limit) {
    run({"wine", "sc", "stop", "Ostrel"});
    return storetest::Eventually([&] { return State() == "1"; }, limit, std::chrono::milliseconds(500));
  }

  // The state number `sc query` reports ("1" stopped, "4" running).
  std::string State() {
    const std::string out = run({"wine", "sc", "query", "Ostrel"}).out;
    size_t at = out.find("STATE");
    if (at == std::string::npos) return "";
    at = out.find_first_of("0123456789", at);
    return at == std::string::npos ? "" : out.substr(at, 1);
  }

  const std::string program = env("OSTREL_WINDOWS_PROGRAM").empty() ? "" : winPath(env("OSTREL_WINDOWS_PROGRAM"));
  const std::string prefix = env("WINEPREFIX");
  const std::string wineRun = env("OSTREL_WINE_RUN");
  const fs::path drive = fs::path(prefix) / "drive_c";
  const fs::path configDir = drive / "ProgramData/ostrel";
  const fs::path serviceDir = configDir / "service";
  const std::string exportDir = drive / "ems";
  storetest::TempDir tmp;
};

}  // namespace undersc
