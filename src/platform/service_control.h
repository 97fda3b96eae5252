// Asking the service manager about one service and starting it: enough to
// make sure the agent's service runs again after an update.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace platform {

// The service manager's states, numbered as Windows numbers them.
enum class ServiceState {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual base::Result<ServiceState> Query() = 0;
  // Asks the manager to start the service without waiting for it.
  virtual base::Outcome Start() = 0;
};

// Connects to the local service manager and opens the service by name
// ("Ostrel"; on Linux the systemd unit "ostrel.service"). Fails when either
// is not there.
base::Result<std::unique_ptr<ServiceControl>> OpenService(const std::string& name);

}  // namespace platform
