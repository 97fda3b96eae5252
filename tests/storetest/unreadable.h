// Makes a file that exists unreadable as another program would: on Linux
// the file is replaced by a named pipe, on Windows it is held open without
// sharing (as a backup or scanner program may hold it) until the holder
// goes.
#pragma once

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#undef ReplaceFile  // a macro of windows.h; FileSystem::ReplaceFile is ours
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace storetest {

class Unreadable {
 public:
  explicit Unreadable(const std::string& path) {
#ifdef _WIN32
    h_ = CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ok_ = h_ != INVALID_HANDLE_VALUE;
#else
    ok_ = ::unlink(path.c_str()) == 0 && ::mkfifo(path.c_str(), 0644) == 0;
#endif
  }
  ~Unreadable() {
#ifdef _WIN32
    if (ok_) CloseHandle(h_);
#endif
  }
  Unreadable(const Unreadable&) = delete;
  Unreadable& operator=(const Unreadable&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#endif
};

}  // namespace storetest
