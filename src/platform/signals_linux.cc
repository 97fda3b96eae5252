#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/signals.h"

namespace platform {

// The signals are blocked in every thread started after the watch and taken
// synchronously with sigwait on a thread of our own, so the callback runs in
// ordinary code. SIGUSR2 is our private wake-up to end that thread.
struct SignalWatch::Impl {
  std::function<void(Signal)> onSignal;
  sigset_t set;
  sigset_t previous;
  std::thread thread;
};

SignalWatch::SignalWatch(std::function<void(Signal)> onSignal) : impl_(new Impl) {
  impl_->onSignal = std::move(onSignal);
  sigemptyset(&impl_->set);
  sigaddset(&impl_->set, SIGINT);
  sigaddset(&impl_->set, SIGTERM);
  sigaddset(&impl_->set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &impl_->set, &impl_->previous);
  impl_->thread = std::thread([impl = impl_] {
    for (;;) {
      int sig = 0;
      if (sigwait(&impl->set, &sig) != 0) continue;
      if (sig == SIGUSR2) return;
      impl->onSignal(sig == SIGINT ? Signal::kInterrupt : Signal::kTerminate);
    }
  });
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

SignalWatch::~SignalWatch() {
  pthread_kill(impl_->thread.native_handle(), SIGUSR2);
  impl_->thread.join();
  pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
  delete impl_;
}

}  // namespace platform
