// A lock that tasks and processes on this machine take in turns, held on a
// file: the service, the desktop window, the panel and the enrolment
// command each take it around a change of a file they share. The lock goes
// with its holder: a process that ends or crashes frees it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"

namespace platform {

class FileLock {
 public:
  virtual ~FileLock() = default;  // releases the lock
};

// Takes the exclusive lock on path (created empty when missing, never
// through a link; its content is never read), waiting at most wait while
// another holder has it: two locks on one path are never held at once, be
// they in one process or two. Fails with "open PATH: ..." or, when the wait
// runs out, "lock PATH: ..." (EBUSY).
base::Result<std::unique_ptr<FileLock>> LockFile(const std::string& path, std::chrono::milliseconds wait);

}  // namespace platform
