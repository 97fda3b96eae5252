// Runs the agent's unattended work either as a service or straight from a
// console. Under the service manager a stop, shutdown or pre-shutdown
// request cancels the work's context and the work gets 30 seconds to
// return. A work that fails on its own, unasked, stops the service with a
// service-specific exit code, so that the event log shows a failure and the
// recovery actions set with `sc failure` restart it; a stop that was asked
// for is reported clean. The work's own result comes back from Run.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/service_manager.h"

namespace winsvc {

// The work: it must return soon after its context is cancelled.
using Work = std::function<base::Outcome(base::Context)>;

// How long a stopping service waits for its work, and the wait hint it
// reports meanwhile (the drain plus two seconds to spare).
inline constexpr base::Duration kDrainTimeout = std::chrono::seconds(30);
inline constexpr uint32_t kStopWaitHintMillis = 32000;
// The service-specific exit code of a work that failed on its own ("sc
// query" shows WIN32_EXIT_CODE 1066 and SERVICE_EXIT_CODE 1).
inline constexpr uint32_t kWorkFailedExitCode = 1;

// "stopped before work drained": the work had not returned 30 seconds after
// the service was asked to stop.
const base::Error& ErrNotDrained();

// Runs work. Not a service: work runs at once with a context that is never
// cancelled and its result is returned unchanged. A service: work runs
// under the dispatcher named `name` and its result is returned once the
// service has stopped. Fails with "determining whether this is a service:
// ..." or "service NAME: ..." without starting the work.
base::Outcome Run(const std::string& name, Work work);
// The same over a given service manager and clock (the clock times the
// drain).
base::Outcome Run(platform::ServiceManager& manager, base::Clock& clock, const std::string& name,
                 Work work);

// The service handler: starts the work, answers control requests and
// keeps the work's result in err.
class handler : public platform::ServiceHandler {
 public:
  handler(Work work, base::Clock& clock) : work(std::move(work)), clock_(&clock) {}

  // Gives (true, kWorkFailedExitCode) when the work returned an error
  // before any stop was asked, else (false, 0). The start arguments are not
  // used.
  std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args,
                                    platform::ControlQueue& requests,
                                    platform::StatusSink& status) override;

  Work work;
  base::Outcome err;  // what Run returns; read only after Execute returned

 private:
  base::Clock* clock_;
};

}  // namespace winsvc
