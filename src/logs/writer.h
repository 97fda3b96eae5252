// The program's log: an append-only file in a folder "logs", rotated when a
// write would take it past 4 MiB, keeping the five newest rotations
// ("ostrel-20260501-101500.log" beside "ostrel.log"). A log deleted or moved
// aside while it is open is made again at the next write. Any task may
// write; one lock serialises writes, rotation, Close and Tail.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/filesystem.h"

namespace logs {

// The wall clock the writer stamps rotations with (UTC is taken from it).
using Clock = std::function<std::chrono::system_clock::time_point()>;

constexpr int64_t kMaxSize = 4 * 1024 * 1024;
constexpr int kKeep = 5;
// After a rotation that could not rename the log (another program holds it
// without letting it be renamed), writes go on into it and the rotation is
// tried again this much later, not on every line.
constexpr std::chrono::seconds kRotateRetry{60};

class Writer {
 public:
  // Appends data whole, rotating first when it would pass kMaxSize. Without
  // an open file (after Close, or after a failed reopening) the bytes count
  // as written and are dropped.
  base::Result<size_t> Write(std::string_view data);
  // Closes the file; later writes are dropped.
  base::Outcome Close();
  // The current log file and the folder "logs".
  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_; }
  // The last n bytes of the current log file (all of it when shorter).
  std::string Tail(size_t n);

 private:
  friend base::Result<std::unique_ptr<Writer>> OpenNamed(const std::string&, const std::string&, Clock);
  Writer(std::string dir, std::string name, Clock now);
  // When the path no longer names the open file (the log was deleted, or
  // moved aside by someone else), opens the path afresh, folder and all, so
  // that later lines reach the log and the bundles made from it.
  void followPathLocked();
  base::Outcome rotateLocked();
  void prune();

  const std::string dir_;
  const std::string name_;
  const std::string path_;
  const Clock now_;
  std::mutex mu_;
  std::unique_ptr<platform::WritableFile> file_;  // guarded by mu_
  std::chrono::system_clock::time_point rotateAfter_{};  // guarded by mu_
  int64_t size_ = 0;                            // guarded by mu_
};

// Opens NAME in the folder "logs" of folder (created with mode 0755) for
// appending. "creating DIR: ..." when the folder cannot be made; open or
// size failures are returned as they are.
base::Result<std::unique_ptr<Writer>> OpenNamed(const std::string& folder, const std::string& name,
                                                Clock now = {});
// OpenNamed with "ostrel.log".
base::Result<std::unique_ptr<Writer>> Open(const std::string& folder, Clock now = {});

// "2026-05-01T10:15:00Z" and "20260501-101500" of t in UTC.
std::string StampUTC(std::chrono::system_clock::time_point t);
std::string CompactUTC(std::chrono::system_clock::time_point t);

}  // namespace logs
