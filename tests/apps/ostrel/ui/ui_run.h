// The agent program run as a process of its own for the ui command's tests:
// started with its output in files, waited for until its panel answers,
// then interrupted as a console interrupt would (SIGINT; on Windows a
// ctrl-break to its own process group).
#pragma once

#include <httplib.h>  // ahead of <windows.h>, which would bring the old winsock

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "apps/ostrel/run_command.h"
#ifdef _WIN32
#include "platform/process_start_windows.h"
#endif
#include "storetest/env.h"
#include "storetest/free_port.h"
#include "storetest/temp_dir.h"

#ifndef _WIN32
extern "C" char** environ;
#endif

namespace uitest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A running program; Stop interrupts it and gives its exit code, or
// nothing when the system here cannot send the interrupt.
class Running {
 public:
  // Starts program with args, standard input empty, its output in out and err.
  Running(const std::string& program, const std::vector<std::string>& args, const std::string& out,
          const std::string& err);
  ~Running();
  bool started() const { return started_; }
  std::optional<int> Stop();

 private:
  bool started_ = false;
#ifdef _WIN32
  PROCESS_INFORMATION pi_{};
#else
  pid_t pid_ = 0;
#endif
};

#ifdef _WIN32
inline Running::Running(const std::string& program, const std::vector<std::string>& args, const std::string& out,
                        const std::string& err) {
  // Inheritable, as the handles a child is handed must be.
  auto open = [](const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(std::filesystem::path(path).wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE in = open("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE o = open(out, GENERIC_WRITE, CREATE_ALWAYS), e = open(err, GENERIC_WRITE, CREATE_ALWAYS);
  // Its own process group, so that the ctrl-break reaches it alone.
  auto p = platform::StartProcess(program, args, "", {.in = in, .out = o, .err = e, .flags = CREATE_NEW_PROCESS_GROUP});
  for (HANDLE h : {in, o, e}) CloseHandle(h);
  if (!p) return;
  started_ = true;
  pi_.hProcess = p->process;
  pi_.hThread = p->thread;
  pi_.dwProcessId = p->pid;
}

inline Running::~Running() {
  if (!started_) return;
  CloseHandle(pi_.hThread);
  CloseHandle(pi_.hProcess);
}

inline std::optional<int> Running::Stop() {
  if (!started_) return -1;
  // Wine refuses the event (error 12 on the console a program started from
  // Linux has, 6 on one it makes itself); the program is then ended and
  // the stop cannot be judged here.
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi_.dwProcessId)) {
    TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, INFINITE);
    return std::nullopt;
  }
  if (WaitForSingleObject(pi_.hProcess, 20000) != WAIT_OBJECT_0) {
    TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, INFINITE);
    ADD_FAILURE() << "the program did not stop on ctrl-break";
  }
  DWORD code = 0;
  GetExitCodeProcess(pi_.hProcess, &code);
  return int(code);
}
#else
inline Running::Running(const std::string& program, const std::vector<std::string>& args, const std::string& out,
                        const std::string& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> copy = args;
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  started_ = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
}

inline Running::~Running() = default;

inline std::optional<int> Running::Stop() {
  if (!started_) return -1;
  kill(pid_, SIGINT);
  int status = 0;
  waitpid(pid_, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

class UICommand : public testing::Test {
 protected:
  void SetUp() override {
    savedPath_ = getenv("PATH") ? getenv("PATH") : "";
    storetest::SetEnv("OSTREL_CONFIG_DIR", tmp_ / "user");
    storetest::SetEnv("OSTREL_MACHINE_KEY", tmp_ / "machine.key");
    std::filesystem::create_directories(tmp_ / "bin");
  }
  void TearDown() override { storetest::SetEnv("PATH", savedPath_); }

  // Runs the program with args until the panel answers, then interrupts
  // it; its exit code and both streams. Nothing when the interrupt cannot
  // be sent here.
  std::optional<clitest::Outcome> runUntilServing(std::vector<std::string> args, int port) {
    std::string out = tmp_ / "stdout", err = tmp_ / "stderr";
    std::optional<int> code;
    {
      Running p(OSTREL_PROGRAM, args, out, err);
      EXPECT_TRUE(p.started());
      if (!p.started()) return clitest::Outcome{-1, "", ""};
      httplib::Client c("127.0.0.1", port);
      bool up = false;
      for (int i = 0; i < 1000 && !up; i++) {
        auto r = c.Get("/api/state");
        up = r && r->status == 200;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(up) << "the panel never answered: " << readFile(err);
      code = p.Stop();
    }
    if (!code) return std::nullopt;
    return clitest::Outcome{*code, readFile(out), readFile(err)};
  }

  std::vector<std::string> base(int port) {
    return {"ui", "-config-dir", tmp_ / "config", "-addr", "127.0.0.1:" + std::to_string(port)};
  }

  storetest::TempDir tmp_;
  std::string savedPath_;
};

}  // namespace uitest
