// One instance per session: a named mutex in the session's own namespace
// ("Local\") marks the running instance, and a named pipe of the same name
// carries a later start's knock to it.

#include <windows.h>

#include <functional>
#include <thread>

#include "platform/single_instance.h"
#include "platform/handles_windows.h"

namespace platform {
namespace {

// The names for id (and, when given, the folder, so that tests can hold
// locks of their own side by side).
std::wstring baseName(const std::string& id, const std::string& dir) {
  std::wstring name = Widen(id);
  if (!dir.empty()) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a of the folder
    for (unsigned char c : dir) h = (h ^ c) * 1099511628211ull;
    wchar_t hex[17];
    swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(h));
    name += L"-";
    name += hex;
  }
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return name + L"-" + std::to_wstring(session);
}

class windowsLock : public InstanceLock {
 public:
  windowsLock(OwnedHandle mutex, std::wstring pipe, std::function<void()> onSecond)
      : mutex_(std::move(mutex)), pipe_(std::move(pipe)), onSecond_(std::move(onSecond)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    listener_ = std::thread([this] { listen(); });
  }
  ~windowsLock() override {
    SetEvent(stop_.get());
    listener_.join();
  }

 private:
  // Serves one knock at a time until the lock is released. The one pipe
  // instance is kept from knock to knock: while it is disconnected a knock
  // finds it busy and waits, where between a closed instance and a new one
  // it could reach neither.
  void listen() {
    OwnedHandle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OwnedHandle pipe;
    for (;;) {
      if (!pipe.valid())
        pipe.reset(CreateNamedPipeW(pipe_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64, 0, nullptr));
      if (!pipe.valid()) {
        if (WaitForSingleObject(stop_.get(), 1000) == WAIT_OBJECT_0) return;
        continue;
      }
      OVERLAPPED ov{};
      ResetEvent(connected.get());
      ov.hEvent = connected.get();
      bool ready = ConnectNamedPipe(pipe.get(), &ov) != 0;
      DWORD e = ready ? ERROR_PIPE_CONNECTED : GetLastError();
      if (e == ERROR_IO_PENDING) {
        HANDLE both[2] = {stop_.get(), connected.get()};
        DWORD w = WaitForMultipleObjects(2, both, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0 + 1) {
          CancelIoEx(pipe.get(), &ov);
          DWORD ignored = 0;
          GetOverlappedResult(pipe.get(), &ov, &ignored, TRUE);
          return;
        }
        DWORD ignored = 0;
        ready = GetOverlappedResult(pipe.get(), &ov, &ignored, FALSE) != 0;
      } else {
        ready = e == ERROR_PIPE_CONNECTED;
      }
      if (ready && onSecond_) onSecond_();
      DisconnectNamedPipe(pipe.get());
      if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
    }
  }

  OwnedHandle mutex_;
  std::wstring pipe_;
  std::function<void()> onSecond_;
  OwnedHandle stop_;
  std::thread listener_;
};

// Tells the running instance; it may still be setting up its pipe.
base::Outcome knock(const std::wstring& pipe) {
  // The user started this one, so it may take the foreground; it lets the
  // running instance take it instead, to bring its window up.
  AllowSetForegroundWindow(ASFW_ANY);
  for (int tries = 0; tries < 50; ++tries) {
    HANDLE h = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      char one = '1';
      DWORD wrote = 0;
      WriteFile(h, &one, 1, &wrote, nullptr);
      CloseHandle(h);
      return {};
    }
    DWORD e = GetLastError();
    if (e == ERROR_PIPE_BUSY) WaitNamedPipeW(pipe.c_str(), 200);
    else Sleep(100);
  }
  return base::Fail(win::LastFail("reaching the running instance"));
}

}  // namespace

base::Result<InstanceClaim> ClaimInstance(const std::string& id, std::function<void()> onSecond,
                                          const std::string& dir) {
  std::wstring name = baseName(id, dir);
  std::wstring pipe = L"\\\\.\\pipe\\" + name;
  OwnedHandle mutex(CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str()));
  if (!mutex.valid()) return base::Fail(win::LastFail("CreateMutex"));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (auto st = knock(pipe); !st) return base::Fail(st.error());
    return InstanceClaim{};
  }
  InstanceClaim claim;
  claim.lock = std::make_unique<windowsLock>(std::move(mutex), pipe, std::move(onSecond));
  return claim;
}

}  // namespace platform
