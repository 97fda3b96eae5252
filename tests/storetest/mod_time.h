// A file's modification time kept to the system's full precision and put
// back after a rewrite, for tests of changes that keep size and time.
// (std::filesystem on mingw reads whole seconds only, so a time it put back
// would differ from the one the file had.)
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <string>

namespace storetest {

class ModTime {
 public:
  // The file's modification time now; ok() is false when it cannot be read.
  explicit ModTime(const std::string& path) : path_(path) {
#ifdef _WIN32
    HANDLE h = open(GENERIC_READ);
    ok_ = h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, nullptr, &time_);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
#else
    struct stat st;
    ok_ = ::stat(path.c_str(), &st) == 0;
    time_ = st.st_mtim;
#endif
  }
  bool ok() const { return ok_; }
  // Gives the file that time again; false on failure.
  bool PutBack() const {
#ifdef _WIN32
    HANDLE h = open(FILE_WRITE_ATTRIBUTES);
    bool done = h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, nullptr, &time_);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return done;
#else
    timespec times[2] = {{0, UTIME_OMIT}, time_};
    return ::utimensat(AT_FDCWD, path_.c_str(), times, 0) == 0;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE open(DWORD access) const {
    return CreateFileW(std::filesystem::path(path_).wstring().c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  FILETIME time_{};
#else
  timespec time_{};
#endif
  std::string path_;
  bool ok_ = false;
};

}  // namespace storetest
