#include "platform/service_manager.h"

namespace platform {

void ControlQueue::Push(ServiceRequest request) {
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->queue.push_back(std::move(request));
  }
  s_->changed.notify_all();
}

std::optional<ServiceRequest> ControlQueue::Pop(const base::Context& until) {
  // The context's end wakes the wait; the lock is taken in the callback so
  // that the wake-up cannot slip in between the test and the wait below.
  auto stop = until.AfterFunc([s = s_] {
    std::lock_guard<std::mutex> lock(s->mu);
    s->changed.notify_all();
  });
  std::optional<ServiceRequest> got;
  {
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->changed.wait(lock, [&] { return !s_->queue.empty() || until.Done(); });
    if (!s_->queue.empty()) {
      got = std::move(s_->queue.front());
      s_->queue.pop_front();
    }
  }
  stop();
  return got;
}

}  // namespace platform
