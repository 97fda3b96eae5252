// The service control manager: whether this process was started as a
// service, and the dispatcher that runs a service's handler. The handler
// receives stop, shutdown, pre-shutdown and interrogate requests and reports
// its state with a check point and a wait hint; states and control codes are
// the numbers of the Windows service protocol.
//
// On Linux a process is a service when systemd started it with NOTIFY_SOCKET
// (Type=notify): running becomes READY=1, stop pending STOPPING=1 with
// EXTEND_TIMEOUT_USEC from the wait hint; SIGTERM and SIGINT ask it to stop
// and SIGUSR1 interrogates it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace platform {

namespace svc {
// States.
inline constexpr uint32_t kStopped = 1;
inline constexpr uint32_t kStartPending = 2;
inline constexpr uint32_t kStopPending = 3;
inline constexpr uint32_t kRunning = 4;
inline constexpr uint32_t kPaused = 7;
// Control requests.
inline constexpr uint32_t kStop = 1;
inline constexpr uint32_t kPause = 2;
inline constexpr uint32_t kContinue = 3;
inline constexpr uint32_t kInterrogate = 4;
inline constexpr uint32_t kShutdown = 5;
inline constexpr uint32_t kPreShutdown = 15;
// Controls a running service accepts (bits).
inline constexpr uint32_t kAcceptStop = 0x1;
inline constexpr uint32_t kAcceptShutdown = 0x4;
inline constexpr uint32_t kAcceptPreShutdown = 0x100;
}  // namespace svc

struct ServiceStatus {
  uint32_t state = 0;
  uint32_t accepts = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;  // milliseconds
  uint32_t exitCode = 0;
  bool serviceSpecificExit = false;

  bool operator==(const ServiceStatus&) const = default;
};

// The final report of a service whose handler gave `exit`.
inline ServiceStatus StoppedStatus(std::pair<bool, uint32_t> exit) {
  ServiceStatus s;
  s.state = svc::kStopped;
  s.serviceSpecificExit = exit.first;
  s.exitCode = exit.second;
  return s;
}

// One control request, with the status the dispatcher last saw reported.
struct ServiceRequest {
  uint32_t control = 0;
  ServiceStatus current;
};

// The requests the dispatcher hands to a running handler, oldest first.
// Safe to use from any thread.
class ControlQueue {
 public:
  void Push(ServiceRequest request);
  // The oldest request; waits for one. Gives nothing once `until` is done
  // and no request is queued.
  std::optional<ServiceRequest> Pop(const base::Context& until);

 private:
  // Shared with the wake-up registered on a context, which may run after
  // the queue is gone.
  struct State {
    std::mutex mu;
    std::condition_variable changed;
    std::deque<ServiceRequest> queue;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// Where a handler's status reports go.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void Report(const ServiceStatus& status) = 0;
};

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  // Runs the service until it is to stop; gives (service-specific exit
  // flag, exit code) for the final stopped report.
  virtual std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args,
                                            ControlQueue& requests, StatusSink& status) = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // True when the service control manager started this process.
  virtual base::Result<bool> IsService() = 0;
  // Runs handler as the service `name` and returns once the service has
  // reported itself stopped (the stopped report carries Execute's exit).
  virtual base::Outcome Dispatch(const std::string& name, ServiceHandler& handler) = 0;
};

// The operating system's service control manager; lives as long as the
// process.
ServiceManager& SystemServiceManager();

}  // namespace platform
