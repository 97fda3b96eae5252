/*
 * Decides whether the process is a service and runs the work either directly or under the service
 * dispatcher.
 */
#include "winsvc/winsvc.h"

namespace winsvc {

// Uses the system service manager and the real clock.
base::Outcome Run(const std::string& name, Work work) {
  return Run(platform::SystemServiceManager(), base::RealClock(), name, std::move(work));
}

base::Outcome Run(platform::ServiceManager& manager, base::Clock& clock, const std::string& name, Work work) {
  auto service = manager.IsService();
  if (!service) return base::Fail(base::Wrap(service.error(), "determining whether this is a service"));
  if (!*service) return work(base::Context::Background());

  handler h(std::move(work), clock);
  if (auto st = manager.Dispatch(name, h); !st) return base::Fail(base::Wrap(st.error(), "service " + name));
  // h.err holds what Execute stored from the work.
  return h.err;
}

}  // namespace winsvc
