/*
 * Keeps pending timers in a multimap ordered by due time, guarded by one mutex, and runs them only
 * from Advance. Each FakeTimer holds only its id, so stopping or destroying it erases that entry.
 */
#include "testing/fake_clock.h"

namespace base {

class FakeClock::FakeTimer : public Timer {
 public:
  FakeTimer(FakeClock* c, uint64_t id) : clock_(c), id_(id) {}
  ~FakeTimer() override { Stop(); }
  bool Stop() override { return clock_->stop(id_); }

 private:
  FakeClock* clock_;
  uint64_t id_;
};

int64_t FakeClock::NowUnixNanos() {
  std::lock_guard lk(mu_);
  return wall_start_ + now_.count();
}

Duration FakeClock::Monotonic() {
  std::lock_guard lk(mu_);
  return now_;
}

std::unique_ptr<Timer> FakeClock::AfterFunc(Duration d, std::function<void()> fn) {
  uint64_t id;
  {
    std::lock_guard lk(mu_);
    // Ids are unique, so stop finds the right entry among timers that share a due time.
    id = next_id_++;
    // A negative delay is treated as zero.
    timers_.emplace(now_ + std::max(d, Duration::zero()), Entry{id, std::move(fn)});
  }
  changed_.notify_all();
  return std::make_unique<FakeTimer>(this, id);
}

bool FakeClock::stop(uint64_t id) {
  std::lock_guard lk(mu_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.id == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void FakeClock::Advance(Duration d) {
  std::unique_lock lk(mu_);
  Duration target = now_ + d;
  // The head is re-read each round, so a timer that a callback adds and that falls due by target
  // also runs in this Advance.
  while (!timers_.empty() && timers_.begin()->first <= target) {
    auto first = timers_.begin();
    now_ = std::max(now_, first->first);
    std::function<void()> fn = std::move(first->second.fn);
    timers_.erase(first);
    // The lock is released so the callback can call AfterFunc, Stop or the clock without deadlock;
    // meanwhile now_ shows the timer's due time.
    lk.unlock();
    fn();
    fn = nullptr;
    lk.lock();
  }
  // Timers due at 5 s and 20 s, Advance(10 s) from 0: the first runs at 5 s, time ends at 10 s.
  now_ = std::max(now_, target);
  lk.unlock();
  changed_.notify_all();
}

size_t FakeClock::PendingTimers() {
  std::lock_guard lk(mu_);
  return timers_.size();
}

void FakeClock::AwaitTimers(size_t n) {
  std::unique_lock lk(mu_);
  changed_.wait(lk, [&] { return timers_.size() >= n; });
}

}  // namespace base
