// Time as the agent sees it, injectable so loops, back-off and readiness
// tests run without sleeping. Wall time is Unix nanoseconds; monotonic time
// only ever grows and measures intervals. Timers run their function once when
// their time comes; waits that honour a context are built on them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/duration.h"
#include "base/error.h"
#include "base/gotime.h"

namespace base {

class Context;

// A pending timer. Stop (or destroying the handle) keeps a function that has
// not started from running; it never waits for one that is running.
class Timer {
 public:
  virtual ~Timer() = default;
  // True when the call kept the function from running.
  virtual bool Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowUnixNanos() = 0;
  virtual Duration Monotonic() = 0;
  // Runs fn once, d from now, on a thread of the clock's choosing (a fake
  // clock runs it inside Advance). fn must be quick and must not wait.
  virtual std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) = 0;

  // Waits d; returns ctx.Err() at once when ctx is done first.
  Outcome Sleep(const Context& ctx, Duration d);
};

// The clock's wall time in the local zone, as Go's time.Now gives it.
Time Now(Clock& clock);

// The system's clock. The returned clock lives as long as the process.
Clock& RealClock();

}  // namespace base
