// Console interrupt and terminate notification: one callback per run,
// called from a dedicated thread (never inside a signal handler).
#pragma once

#include <functional>

namespace platform {

enum class Signal { kInterrupt, kTerminate };

// Routes interrupt and terminate to `onSignal` until the returned object is
// destroyed (the default handling returns then). Only one watch is active at
// a time; a second replaces the first.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void(Signal)> onSignal);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  struct Impl;
  Impl* impl_;
};

// For the whole program: a write to a pipe or socket whose reader has gone
// fails as an error instead of ending the process, so a program whose
// console went away goes on working. Programs it starts begin with the
// default again. Nothing to do on Windows, where such a write only fails.
void IgnoreBrokenPipes();

}  // namespace platform
