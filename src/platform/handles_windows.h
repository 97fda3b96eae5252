// Owners of the system's handles and memory for the Windows files of the
// platform layer, so that each is released on every way out; hidden
// windows for the files that take the system's window messages; and the
// error of the call that just failed. Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/win32_windows.h"

namespace platform {

// A kernel handle closed when its owner goes; null and INVALID_HANDLE_VALUE
// both count as none.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h = nullptr) : h_(none(h) ? nullptr : h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& o) noexcept : h_(o.release()) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = none(h) ? nullptr : h;
  }

 private:
  static bool none(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  HANDLE h_;
};

namespace win {

// "OP: CAUSE" for the calling thread's last error (see Win32Fail).
inline base::Error LastFail(std::string_view op) { return Win32Fail(op, "", GetLastError()); }

// Memory the system allocated with LocalAlloc, freed with LocalFree.
template <class T>
class LocalMem {
 public:
  LocalMem() = default;
  LocalMem(const LocalMem&) = delete;
  LocalMem& operator=(const LocalMem&) = delete;
  ~LocalMem() {
    if (p_) LocalFree(p_);
  }
  T* get() const { return p_; }
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

// A hidden top-level window of the class cls (registered on first use)
// whose messages go to proc; self is kept in the window's user data from
// its first message on, for proc to find with Owner<T>.
HWND HiddenWindow(const wchar_t* cls, WNDPROC proc, void* self, const std::wstring& title = L"",
                  DWORD exStyle = 0, DWORD style = WS_OVERLAPPED);
// Keeps the window's creation parameter for Owner; call first thing in proc.
void KeepOwner(HWND w, UINT msg, LPARAM lp);
template <class T>
T* Owner(HWND w) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(w, GWLP_USERDATA));
}

}  // namespace win
}  // namespace platform
