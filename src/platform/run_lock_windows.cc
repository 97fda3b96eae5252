#include "platform/run_lock.h"

#include <windows.h>

#include <string>

#include "platform/win32_windows.h"

namespace platform {
namespace {

class heldRun : public FileLock {
 public:
  explicit heldRun(HANDLE h) : h_(h) {}
  ~heldRun() override { ::CloseHandle(h_); }  // closing the handle frees its lock

 private:
  HANDLE h_;
};

// A byte-range lock keeps others from reading the bytes it covers, so it
// covers one byte far beyond the id the file holds.
constexpr DWORD kLockAtHigh = 0x40000000;

HANDLE openLockFile(const std::string& path, DWORD access) {
  // Every sharing mode, so that no holder keeps another from opening the
  // file to find it locked; a reparse point is opened as itself. The
  // handle is not inheritable, so no child of the holder keeps the lock.
  return ::CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The first bytes of the file, where the holder writes its id.
std::string firstBytes(HANDLE h) {
  char buf[32];
  DWORD n = 0;
  OVERLAPPED at{};
  if (!::ReadFile(h, buf, sizeof buf - 1, &n, &at)) return {};
  return std::string(buf, n);
}

}  // namespace

base::Result<RunClaim> ClaimRun(const std::string& path) {
  bool writable = true;
  HANDLE h = openLockFile(path, GENERIC_READ | GENERIC_WRITE);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // A handle for reading takes the lock as well.
    writable = false;
    h = openLockFile(path, GENERIC_READ);
  }
  if (h == INVALID_HANDLE_VALUE) return base::Fail(Win32Fail("open", path, ::GetLastError()));
  OVERLAPPED range{};
  range.OffsetHigh = kLockAtHigh;
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION) {
      ::CloseHandle(h);
      return base::Fail(Win32Fail("lock", path, code));
    }
    RunClaim claim{.holder = AwaitHolderId([h] { return firstBytes(h); })};
    ::CloseHandle(h);
    return claim;
  }
  // Should the id not go in, the lock holds all the same: a later run just
  // cannot name this one.
  if (writable) {
    const std::string id = std::to_string(::GetCurrentProcessId()) + "\n";
    DWORD n = 0;
    OVERLAPPED at{};
    if (::WriteFile(h, id.data(), static_cast<DWORD>(id.size()), &n, &at)) {
      LARGE_INTEGER end{};
      end.QuadPart = n;
      if (::SetFilePointerEx(h, end, nullptr, FILE_BEGIN)) (void)::SetEndOfFile(h);
    }
  }
  return RunClaim{.lock = std::make_unique<heldRun>(h)};
}

}  // namespace platform
