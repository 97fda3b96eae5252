// Plain file-system operations with Go-style error texts ("open PATH: no
// such file or directory"); base::IsNotExist recognises a missing file.
// Nothing here follows a link where the call says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

struct FileInfo {
  std::string name;       // the entry's own name, no folder
  int64_t size = 0;       // bytes
  int64_t modNanos = 0;   // modification time, Unix nanoseconds
  bool isDir = false;
};

// The whole content of a file.
base::Result<std::string> ReadFile(const std::string& path);
// Status of a path (links followed, as os.Stat does).
base::Result<FileInfo> Stat(const std::string& path);
// Creates dir and any missing parents with mode (before the umask). An
// existing folder is no error; an existing non-folder is.
base::Status MkdirAll(const std::string& dir, int mode);
// Removes a file or an empty folder. A missing path is an error that
// base::IsNotExist recognises.
base::Status Remove(const std::string& path);
// Renames oldPath over newPath ("rename OLD NEW: ..." on failure).
base::Status Rename(const std::string& oldPath, const std::string& newPath);

// A file opened for appending, created with mode when missing.
class AppendFile {
 public:
  static base::Result<std::unique_ptr<AppendFile>> Open(const std::string& path, int mode);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Writes all of data (retrying short writes); gives the bytes written.
  base::Result<size_t> Write(std::string_view data);
  // The file's current size.
  base::Result<int64_t> Size();
  base::Status Close();

 private:
  AppendFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

}  // namespace platform
