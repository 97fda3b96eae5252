// The service control manager of Windows. The dispatcher runs on the
// thread that calls Dispatch; the system starts the service's main function
// on a thread of its own, which runs the handler, and delivers control
// requests to the control handler on the dispatcher's thread, which only
// queues them.

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "platform/handles_windows.h"
#include "platform/wine_hold_windows.h"

namespace platform {
namespace {

// The id of the process that started this one, and that parent's file name.
bool parentOf(DWORD pid, DWORD* parent, std::wstring* parentName) {
  OwnedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return false;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  DWORD found = 0;
  bool have = false;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == pid) {
      found = e.th32ParentProcessID;
      have = true;
      break;
    }
  }
  if (!have) return false;
  *parent = found;
  parentName->clear();
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == found) {
      *parentName = e.szExeFile;
      break;
    }
  }
  return true;
}

// Everything the system's callbacks need. One service runs per process, so
// one instance serves them all.
struct running {
  std::wstring name;
  ServiceHandler* handler = nullptr;
  SERVICE_STATUS_HANDLE status = nullptr;
  ControlQueue* requests = nullptr;  // set while the handler runs
  std::mutex mu;
  std::condition_variable reported;
  uint64_t reports = 0;  // status reports made so far
  ServiceStatus last;
  std::atomic<bool> registerFailed{false};
};
running* g_service = nullptr;

SERVICE_STATUS toSystem(const ServiceStatus& s) {
  SERVICE_STATUS out{};
  out.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  out.dwCurrentState = s.state;
  out.dwControlsAccepted = s.accepts;
  out.dwCheckPoint = s.checkPoint;
  out.dwWaitHint = s.waitHint;
  if (s.serviceSpecificExit) {
    out.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    out.dwServiceSpecificExitCode = s.exitCode;
  } else {
    out.dwWin32ExitCode = s.exitCode;
  }
  return out;
}

// A failed report is not worth failing the service for; the manager then
// keeps the state it saw last.
class systemSink : public StatusSink {
 public:
  explicit systemSink(running& r) : r_(r) {}
  void Report(const ServiceStatus& status) override {
    {
      std::lock_guard<std::mutex> lock(r_.mu);
      r_.last = status;
      SERVICE_STATUS s = toSystem(status);
      SetServiceStatus(r_.status, &s);
      ++r_.reports;
    }
    r_.reported.notify_all();
  }

 private:
  running& r_;
};

bool stopsTheService(DWORD control) {
  return control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN ||
         control == SERVICE_CONTROL_PRESHUTDOWN;
}

// The manager answers a stop request (sc stop, the Services console) with
// the status the service holds when this handler returns, so a stop waits
// for the handler's "stop pending" report rather than answer "running".
// The wait is bounded well inside the manager's 30 seconds for a handler.
DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* r = static_cast<running*>(context);
  ServiceRequest req;
  req.control = control;
  std::unique_lock<std::mutex> lock(r->mu);
  req.current = r->last;
  if (r->requests == nullptr) return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
  r->requests->Push(req);
  if (stopsTheService(control)) {
    const uint64_t before = r->reports;
    r->reported.wait_for(lock, std::chrono::seconds(5), [&] { return r->reports != before; });
  }
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
  running& r = *g_service;
  r.status = RegisterServiceCtrlHandlerExW(r.name.c_str(), controlHandler, &r);
  if (r.status == nullptr) {
    r.registerFailed = true;
    return;
  }
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) args.push_back(Narrow(argv[i]));
  if (args.empty()) args.push_back(Narrow(r.name));

  ControlQueue requests;
  systemSink sink(r);
  {
    std::lock_guard<std::mutex> lock(r.mu);
    r.requests = &requests;
  }
  std::pair<bool, uint32_t> exit = r.handler->Execute(args, requests, sink);
  {
    std::lock_guard<std::mutex> lock(r.mu);
    r.requests = nullptr;
  }
  // After this report the manager may end the process at any moment.
  sink.Report(StoppedStatus(exit));
}

class windowsServiceManager : public ServiceManager {
 public:
  // The manager starts every service process from services.exe; a console
  // start has another parent. (Real Windows also puts services in session
  // 0, but Wine puts every process in session 1, so the parent decides.)
  base::Result<bool> IsService() override {
    DWORD parent = 0;
    std::wstring parentName;
    if (!parentOf(GetCurrentProcessId(), &parent, &parentName))
      return base::Fail(win::LastFail("CreateToolhelp32Snapshot"));
    return _wcsicmp(parentName.c_str(), L"services.exe") == 0;
  }

  base::Outcome Dispatch(const std::string& name, ServiceHandler& handler) override {
    running r;
    r.name = Widen(name);
    r.handler = &handler;
    g_service = &r;
    SERVICE_TABLE_ENTRYW table[] = {{r.name.data(), serviceMain}, {nullptr, nullptr}};
    // Under Wine the dispatcher makes this one of the processes Wine ends
    // once nothing ordinary of it runs (wine_hold_windows.h); the hold
    // lasts until the dispatcher returns. Without one the service still
    // runs, as long as Wine lets it.
    OwnedHandle hold;
    if (UnderWine()) {
      if (auto h = HoldWineServer(); h) hold = std::move(*h);
    }
    BOOL ok = StartServiceCtrlDispatcherW(table);
    DWORD code = ok ? 0 : GetLastError();
    g_service = nullptr;
    if (!ok) return base::Fail(Win32Fail("StartServiceCtrlDispatcher", "", code));
    if (r.registerFailed) return base::Fail("RegisterServiceCtrlHandlerEx failed");
    return {};
  }
};

}  // namespace

ServiceManager& SystemServiceManager() {
  static windowsServiceManager* manager = new windowsServiceManager;
  return *manager;
}

}  // namespace platform
