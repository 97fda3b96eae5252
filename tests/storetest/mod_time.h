// A file's modification time kept to the system's full precision and put
// back after a rewrite, for tests of changes that keep size and time.
// (std::filesystem on mingw reads whole seconds only, so a time it put back
// would differ from the one the file had.) Beside it the file's change
// time, which no putting back of times sets back.
#pragma once

#ifdef _WIN32
#include <windows.h>
// windows.h names the system's ReplaceFileA/W so; the file system's member
// keeps its name in every test that includes this.
#undef ReplaceFile

#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace storetest {

// The file's change time in the system's own units (ctime; ChangeTime on
// Windows), 0 when it cannot be read. The system keeps it in coarse ticks,
// so a rewrite right after a write may carry the same one: a test that
// needs a new one writes again until the value moves.
inline int64_t ChangeTime(const std::string& path) {
#ifdef _WIN32
  HANDLE h = CreateFileW(std::filesystem::path(path).wstring().c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILE_BASIC_INFO info{};
  bool ok = GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info);
  CloseHandle(h);
  return ok ? info.ChangeTime.QuadPart : 0;
#else
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
}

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

// Runs write, which writes the files at paths again in place keeping their
// sizes, and gives each its old modification time back, as a program that
// restores the times it found does: over again until every file carries a
// new change time. False when a time cannot be read or put back, or the
// change times do not move.
inline bool RewriteKeepingTimes(const std::vector<std::string>& paths, const std::function<void()>& write) {
  std::vector<ModTime> times;
  std::vector<int64_t> before;
  for (const std::string& p : paths) {
    times.emplace_back(p);
    if (!times.back().ok()) return false;
    before.push_back(ChangeTime(p));
  }
  for (int attempt = 0; attempt < 2000; ++attempt) {
    write();
    bool moved = true;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!times[i].PutBack()) return false;
      moved = moved && ChangeTime(paths[i]) != before[i];
    }
    if (moved) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace storetest
