// The service control manager, asked about one service by name.

#include <windows.h>
// <windows.h> names its own OpenService; ours is the one declared below.
#undef OpenService

#include "platform/service_control.h"
#include "platform/handles_windows.h"

namespace platform {
namespace {

// Owns one service-manager handle and closes it with CloseServiceHandle on destruction; copying is
// deleted so a handle is never closed twice.
class scHandle {
 public:
  explicit scHandle(SC_HANDLE h = nullptr) : h_(h) {}
  scHandle(const scHandle&) = delete;
  scHandle& operator=(const scHandle&) = delete;
  ~scHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

// Owns both the manager connection and the service handle. Members are destroyed in reverse order,
// so the service handle closes before the manager handle.
class scmService : public ServiceControl {
 public:
  scmService(SC_HANDLE manager, SC_HANDLE service) : manager_(manager), service_(service) {}

  base::Result<ServiceState> Query() override {
    SERVICE_STATUS s{};
    if (!QueryServiceStatus(service_.get(), &s)) return base::Fail(win::LastFail("QueryServiceStatus"));
    // The shared enum uses the Windows numbers 1 to 7, so a state inside
    // SERVICE_STOPPED..SERVICE_PAUSED casts straight across. A value outside that range is refused
    // rather than turned into an undeclared enumerator.
    if (s.dwCurrentState < SERVICE_STOPPED || s.dwCurrentState > SERVICE_PAUSED)
      return base::Fail("service: unknown state " + std::to_string(s.dwCurrentState));
    return static_cast<ServiceState>(s.dwCurrentState);
  }

  base::Outcome Start() override {
    if (!StartServiceW(service_.get(), 0, nullptr)) return base::Fail(win::LastFail("StartService"));
    return {};
  }

 private:
  scHandle manager_;
  scHandle service_;
};

}  // namespace

// Connect access to the manager is enough to open a service, which gets only the query and start
// rights the two methods use. On a failed open the error is captured before CloseServiceHandle, so
// that call cannot overwrite the last error.
base::Result<std::unique_ptr<ServiceControl>> OpenService(const std::string& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return base::Fail(win::LastFail("OpenSCManager"));
  SC_HANDLE service = OpenServiceW(manager, Widen(name).c_str(), SERVICE_QUERY_STATUS | SERVICE_START);
  if (service == nullptr) {
    base::Error e = win::LastFail("OpenService " + name);
    CloseServiceHandle(manager);
    return base::Fail(e);
  }
  return std::unique_ptr<ServiceControl>(new scmService(manager, service));
}

}  // namespace platform
