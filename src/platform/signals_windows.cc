// Console interrupt and terminate on Windows: the console control handler.
// The system calls it on a thread of its own; it hands the event to our
// watch thread and returns, so the callback runs in ordinary code as on
// Linux. Close, log-off and shut-down end the process as soon as the handler
// returns, so for those the handler waits (within the system's grace of
// about five seconds) until the program has stopped watching, that is, has
// run its orderly stop.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/signals.h"

namespace platform {

namespace {

struct State {
  std::function<void(Signal)> onSignal;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Signal> pending;  // guarded by mu
  bool stopping = false;       // guarded by mu
  std::thread thread;
};

std::mutex activeMu;
State* active = nullptr;  // guarded by activeMu
std::condition_variable activeGone;

BOOL WINAPI onConsoleEvent(DWORD event) {
  Signal sig = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? Signal::kInterrupt : Signal::kTerminate;
  std::unique_lock lock(activeMu);
  State* impl = active;
  if (!impl) return FALSE;  // the default handling
  {
    std::lock_guard l(impl->mu);
    impl->pending.push_back(sig);
  }
  impl->cv.notify_one();
  if (sig == Signal::kTerminate)
    activeGone.wait_for(lock, std::chrono::milliseconds(4500), [impl] { return active != impl; });
  return TRUE;
}

}  // namespace

struct SignalWatch::Impl : State {};

SignalWatch::SignalWatch(std::function<void(Signal)> onSignal) : impl_(new Impl) {
  impl_->onSignal = std::move(onSignal);
  impl_->thread = std::thread([impl = static_cast<State*>(impl_)] {
    std::unique_lock lock(impl->mu);
    for (;;) {
      impl->cv.wait(lock, [impl] { return impl->stopping || !impl->pending.empty(); });
      if (impl->stopping) return;
      Signal sig = impl->pending.front();
      impl->pending.pop_front();
      lock.unlock();
      impl->onSignal(sig);
      lock.lock();
    }
  });
  {
    std::lock_guard lock(activeMu);
    active = impl_;
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

SignalWatch::~SignalWatch() {
  {
    std::lock_guard lock(activeMu);
    if (active == impl_) active = nullptr;
  }
  activeGone.notify_all();
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_one();
  impl_->thread.join();
  delete impl_;
}

void IgnoreBrokenPipes() {}

}  // namespace platform
