#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "winsvc/winsvc.h"

namespace winsvc {
namespace {

using platform::ServiceStatus;
namespace svc = platform::svc;

// The one-slot queue the work hands its result through. Putting never
// waits, so a work that ends after the handler gave up on it still
// finishes; `filled` is done once the result is in.
struct resultSlot {
  std::mutex mu;
  std::optional<base::Outcome> result;
  base::Context filled;
  base::CancelFunc fill;

  resultSlot() : filled(base::Context::Background()) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    filled = ctx;
    fill = cancel;
  }
  void Put(base::Outcome st) {
    {
      std::lock_guard<std::mutex> lock(mu);
      result = std::move(st);
    }
    fill();
  }
  base::Outcome Take() {
    std::lock_guard<std::mutex> lock(mu);
    return *result;
  }
};

ServiceStatus state(uint32_t s, uint32_t accepts = 0, uint32_t checkPoint = 0, uint32_t waitHint = 0) {
  ServiceStatus st;
  st.state = s;
  st.accepts = accepts;
  st.checkPoint = checkPoint;
  st.waitHint = waitHint;
  return st;
}

}  // namespace

const base::Error& ErrNotDrained() {
  static const base::Error kNotDrained = base::Error::Sentinel("stopped before work drained");
  return kNotDrained;
}

std::pair<bool, uint32_t> handler::Execute(const std::vector<std::string>&, platform::ControlQueue& requests,
                                           platform::StatusSink& status) {
  status.Report(state(svc::kStartPending));

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto slot = std::make_shared<resultSlot>();
  std::thread worker([work = work, ctx = ctx, slot] { slot->Put(work(ctx)); });

  status.Report(state(svc::kRunning, svc::kAcceptStop | svc::kAcceptShutdown | svc::kAcceptPreShutdown));

  for (;;) {
    std::optional<platform::ServiceRequest> req = requests.Pop(slot->filled);
    if (!req) {
      err = slot->Take();
      status.Report(state(svc::kStopPending));
      cancel();
      worker.join();
      // Nobody asked it to stop: a failure is the service's, and recovery
      // may start it again.
      if (!err) return {true, kWorkFailedExitCode};
      return {false, 0};
    }
    switch (req->control) {
      case svc::kInterrogate:
        status.Report(req->current);
        continue;
      case svc::kStop:
      case svc::kShutdown:
      case svc::kPreShutdown:
        status.Report(state(svc::kStopPending, 0, 1, kStopWaitHintMillis));
        cancel();
        if (slot->filled.Wait(*clock_, kDrainTimeout)) {
          err = slot->Take();
          worker.join();
        } else {
          // The work's task keeps running until the process ends; its late
          // result lands in the slot, which it shares.
          err = base::Fail(ErrNotDrained());
          worker.detach();
        }
        return {false, 0};
      default:
        continue;  // pause, continue and the rest are not accepted
    }
  }
}

}  // namespace winsvc
