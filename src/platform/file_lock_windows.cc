#include "platform/file_lock.h"

#include <windows.h>

#include <cerrno>
#include <thread>

#include "platform/win32_windows.h"

namespace platform {

namespace {

class WindowsFileLock : public FileLock {
 public:
  explicit WindowsFileLock(HANDLE h) : h_(h) {}
  ~WindowsFileLock() override { ::CloseHandle(h_); }  // closing the handle frees its lock

 private:
  HANDLE h_;
};

constexpr auto kPoll = std::chrono::milliseconds(5);

}  // namespace

base::Result<std::unique_ptr<FileLock>> LockFile(const std::string& path, std::chrono::milliseconds wait) {
  // Read access is enough to lock; every sharing mode, so that no holder
  // keeps another from opening the file to wait its turn. A reparse point
  // is opened as itself, never followed.
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(Win32Fail("open", path, ::GetLastError()));
  // Byte-range locks belong to the handle, so two handles in one process
  // exclude each other as two processes do.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED at{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return std::unique_ptr<FileLock>(new WindowsFileLock(h));
    DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline) {
      ::CloseHandle(h);
      if (code == ERROR_LOCK_VIOLATION) return base::Fail(base::SysFail("lock", path, EBUSY));
      return base::Fail(Win32Fail("lock", path, code));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace platform
