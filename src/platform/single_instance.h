// One instance per user session. The first program to take the lock keeps
// it while it runs and listens for later starts; a later start finds the
// lock taken, tells the holder, and should end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace platform {

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;  // releases the lock and stops listening
};

struct InstanceClaim {
  std::unique_ptr<InstanceLock> lock;  // empty when another instance runs
  bool AlreadyRunning() const { return lock == nullptr; }
};

// Takes the lock named id for this session. When another instance holds it,
// wakes that one (it calls its onSecond) and returns a claim without a lock.
// onSecond runs on a task of the lock's own. dir is the folder for the lock
// file and the socket; empty means the per-session runtime folder. Fails when
// neither taking nor reaching the lock works.
base::Result<InstanceClaim> ClaimInstance(const std::string& id, std::function<void()> onSecond,
                                          const std::string& dir = "");

}  // namespace platform
