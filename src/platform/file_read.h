// Reading files that come from outside (export folders, a path on the
// command line). Only regular files are opened, and opening never blocks: a
// FIFO or device under a table's name is refused instead of waited on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace platform {

// A regular file open for positioned reads. Not safe for concurrent use.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // Reads up to n bytes at offset off into buf; returns the count read, which
  // is below n only at the end of the file. Fails with "read PATH: ...".
  virtual base::Result<size_t> ReadAt(void* buf, size_t n, uint64_t off) = 0;
  // The file's size from its status; fails with "stat PATH: ...".
  virtual base::Result<uint64_t> Size() = 0;
  // Closes the file; later reads fail. A second Close gives no error.
  virtual base::Status Close() = 0;
};

struct OpenReadOptions {
  // Refuse a path whose last element is a symbolic link.
  bool noFollow = false;
};

// Opens path read-only. A path that is not a regular file fails with
// "open PATH: not a regular file"; other failures as the system gives them
// ("open PATH: no such file or directory").
base::Result<std::unique_ptr<RandomAccessFile>> OpenReadFile(const std::string& path, OpenReadOptions opts = {});

}  // namespace platform
