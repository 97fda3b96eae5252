// The work gate: a lock with one slot that keeps a pass of the service loop
// and an update installation apart. Passes wait for it with Lock; the
// updater only ever tries, so it never holds up a pass.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace agent {

class gate {
 public:
  gate() = default;
  gate(const gate&) = delete;
  gate& operator=(const gate&) = delete;

  // Waits for the slot; false (holding nothing) when ctx ends first.
  bool Lock(const base::Context& ctx);
  // Waits for the slot alone.
  void Lock();
  // Takes the slot only when it is free at this instant.
  bool TryLock();
  // REQUIRES: the caller holds the gate.
  void Unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

}  // namespace agent
