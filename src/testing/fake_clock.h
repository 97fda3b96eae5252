// A clock that moves only when a test moves it. Timers due within an Advance
// run inside it in time order, so a wait woken by Advance has woken by the
// time Advance returns.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/clock.h"

namespace base {

class FakeClock : public Clock {
 public:
  // Starts at the given wall time; monotonic time starts at zero.
  explicit FakeClock(int64_t unix_nanos = 0) : wall_start_(unix_nanos) {}

  int64_t NowUnixNanos() override;
  Duration Monotonic() override;
  std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override;

  // Moves time forward by d, running every timer that falls due.
  void Advance(Duration d);
  // Timers not yet run nor stopped.
  size_t PendingTimers();
  // Blocks until at least n timers are pending: lets a test advance only
  // once another thread has begun to wait.
  void AwaitTimers(size_t n);

 private:
  class FakeTimer;
  struct Entry {
    uint64_t id;
    std::function<void()> fn;
  };
  bool stop(uint64_t id);

  std::mutex mu_;
  std::condition_variable changed_;
  int64_t wall_start_;
  Duration now_{0};
  uint64_t next_id_ = 1;
  std::multimap<Duration, Entry> timers_;
};

}  // namespace base
