// One run of a program per folder: the first run takes the lock on a file
// there and keeps it for its life, writing its process id into the file; a
// later run finds the lock taken and learns from the file which process
// holds it. The lock goes with its holder: a process that ends or crashes
// frees it, and no child process inherits it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/file_lock.h"

namespace platform {

struct RunClaim {
  std::unique_ptr<FileLock> lock;  // empty when another run holds it
  int64_t holder = 0;              // that run's process id; 0 when it could not be read
  bool Taken() const { return lock == nullptr; }
};

// Takes the lock on path (created when missing, never through a link)
// without waiting. Where this process may not write the file, the lock is
// still taken or found taken, and only the process id is not written.
// Fails with "open PATH: ..." or "lock PATH: ...".
base::Result<RunClaim> ClaimRun(const std::string& path);

// For the implementations: the holder writes its id right after it took
// the lock, so a run that comes in between reads the file (readId gives its
// first bytes) until it names a process, for at most a second; 0 if never.
int64_t AwaitHolderId(const std::function<std::string()>& readId);

}  // namespace platform
