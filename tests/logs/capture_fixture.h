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


class QuietConsole {
 public:
  QuietConsole() {
    std::fflush(stdout);
#ifdef _WIN32
    saved_ = ::_dup(1);
    int null = ::_open("NUL", _O_WRONLY);
    ::_dup2(null, 1);
    ::_close(null);
#else
    saved_ = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
#endif
  }
  ~QuietConsole() {
    std::fflush(stdout);
#ifdef _WIN32
    ::_dup2(saved_, 1);
    ::_close(saved_);
#else
    ::dup2(saved_, 1);
    ::close(saved_);
#endif
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  int saved_ = -1;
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
