// What the capture tests share: a fixed clock for the stamps, the console
// echo sent to the null device, on either system, and a capture running
// into a fresh log for the tests of programs started meanwhile.
#pragma once

#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "logs/capture.h"
#include "logs/writer.h"
#include "storetest/temp_dir.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace logstest {

inline logs::Clock Fixed() {
  using namespace std::chrono;
  return [] { return sys_days{year{2026} / 5 / 1} + 10h + 15min + 7s; };
}


// Standard output pointed at fd (taken over) until Restore or the end,
// then given back.
class RedirectedOutput {
 public:
  explicit RedirectedOutput(int fd) {
    std::fflush(stdout);
#ifdef _WIN32
    saved_ = ::_dup(1);
    ::_dup2(fd, 1);
    ::_close(fd);
#else
    saved_ = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
#endif
  }
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
#ifdef _WIN32
    ::_dup2(saved_, 1);
    ::_close(saved_);
#else
    ::dup2(saved_, 1);
    ::close(saved_);
#endif
    saved_ = -1;
  }
  ~RedirectedOutput() { Restore(); }
  RedirectedOutput(const RedirectedOutput&) = delete;
  RedirectedOutput& operator=(const RedirectedOutput&) = delete;

 private:
  int saved_ = -1;
};

inline int openNull() {
#ifdef _WIN32
  return ::_open("NUL", _O_WRONLY);
#else
  return ::open("/dev/null", O_WRONLY);
#endif
}

// The console echo sent to the null device.
class QuietConsole {
 public:
  QuietConsole() : out_(openNull()) {}

 private:
  RedirectedOutput out_;
};

// Standard output pointed at a pipe that nobody reads until Unblock, as a
// service's output may be: once the pipe is full every write to it blocks.
// Unblock reads the pipe from then on, to its end, which comes once every
// copy of its writing end is closed; the end gives the console back.
class UnreadConsole {
 public:
  UnreadConsole() : pipe_(makePipe()), out_(pipe_.write) {}
  void Unblock() {
    if (reader_.joinable()) return;
    reader_ = std::thread([fd = pipe_.read] {
      char buf[4096];
#ifdef _WIN32
      while (::_read(fd, buf, sizeof buf) > 0) {
      }
      ::_close(fd);
#else
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::close(fd);
#endif
    });
  }
  ~UnreadConsole() {
    Unblock();
    out_.Restore();
    reader_.join();
  }
  UnreadConsole(const UnreadConsole&) = delete;
  UnreadConsole& operator=(const UnreadConsole&) = delete;

 private:
  struct ends {
    int read = -1, write = -1;
  };
  static ends makePipe() {
    int fds[2] = {-1, -1};
#ifdef _WIN32
    ::_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT);
#else
    ::pipe(fds);
#endif
    return {fds[0], fds[1]};
  }
  ends pipe_;
  RedirectedOutput out_;
  std::thread reader_;
};

// A capture of this process's output into a log of its own that already
// holds one line, "before the child". The test ends it with end(), which
// also gives the console back, and asserts only after that: until then a
// failure's message would go to the null device.
class CaptureWithAChild : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = logs::Open(dir_.path());
    ASSERT_TRUE(w.has_value());
    writer_ = std::move(*w);
    quiet_ = std::make_unique<QuietConsole>();
    auto r = logs::Capture(*writer_, Fixed());
    if (!r) {
      quiet_.reset();
      FAIL() << "capture: " << r.error().Message();
    }
    restore_ = std::move(*r);
    std::fputs("before the child\n", stdout);
    std::fflush(stdout);
  }
  void TearDown() override { end(); }
  void end() {
    if (restore_) restore_();
    quiet_.reset();
  }
  std::string logged() const { return storetest::ReadAll(writer_->Path()); }

 private:
  std::function<void()> restore_;
  storetest::TempDir dir_;
  std::unique_ptr<logs::Writer> writer_;
  std::unique_ptr<QuietConsole> quiet_;
};

}  // namespace logstest
