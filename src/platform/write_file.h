// A file written from start to end in pieces, for content too large to hold
// in memory (a downloaded installer, a copy of the program). Never opened
// through a link.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

class WriteFile {
 public:
  enum class Mode {
    kExclusive,  // the path must not exist yet
    kTruncate,   // created, or emptied when it exists
  };
  // Fails with "open PATH: ..." (IsExist tells an existing path apart).
  static base::Result<std::unique_ptr<WriteFile>> Create(const std::string& path, int mode, Mode how);
  ~WriteFile();
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;

  // Writes all of data; "write PATH: ...".
  base::Status Write(std::string_view data);
  // Closes the file; "close PATH: ...". A second Close gives no error.
  base::Status Close();

 private:
  WriteFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

}  // namespace platform
