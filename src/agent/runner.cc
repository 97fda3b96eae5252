#include "agent/runner.h"

namespace agent {

bool signalSlot::Send() {
  std::function<void()> w;
  bool put = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!full_) full_ = put = true;
    w = watcher_;
  }
  if (w) w();
  return put;
}

bool signalSlot::TryReceive() {
  std::lock_guard<std::mutex> l(mu_);
  bool had = full_;
  full_ = false;
  return had;
}

void signalSlot::Watch(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(mu_);
  watcher_ = std::move(fn);
}

base::Time runner::now() const { return base::Now(*clock); }

std::string runner::timeOfDay() const { return now().Format("15:04:05"); }

bool runner::stopping() const { return ctx.has_value() && ctx->Done(); }

}  // namespace agent
