/*
 * Keeps the gate's one slot as a flag under a mutex; Lock waiters sleep on one condition variable,
 * which Unlock or an ending context wakes.
 */
#include "agent/gate.h"

namespace agent {

bool gate::Lock(const base::Context& ctx) {
  // The context's end wakes this waiter like an Unlock would.
  auto stop = ctx.AfterFunc([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  bool got = false;
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !held_ || ctx.Done(); });
    // A waiter woken by its ended context takes nothing, even when the slot is free.
    if (!held_ && !ctx.Done()) {
      held_ = true;
      got = true;
    }
  }
  stop();
  return got;
}

void gate::Lock() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !held_; });
  held_ = true;
}

bool gate::TryLock() {
  std::lock_guard lk(mu_);
  if (held_) return false;
  held_ = true;
  return true;
}

void gate::Unlock() {
  {
    std::lock_guard lk(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

}  // namespace agent
