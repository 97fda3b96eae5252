/*
 * Provides the process's real clock: wall and monotonic time from std::chrono, and timers kept in
 * a multimap ordered by steady-clock time and served by one background thread. AfterFunc inserts a
 * timer and wakes the thread. The thread sleeps until the earliest due time, removes that timer
 * and runs its function without the lock held. A handle's Stop, or its destruction, removes a
 * timer that the thread has not yet taken.
 */
#include "base/clock.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace base {

Outcome Clock::Sleep(const Context& ctx, Duration d) {
  // Wait reports true when ctx finished first; a full wait of d returns success.
  if (ctx.Wait(*this, d)) return ctx.Err();
  return {};
}

Time Now(Clock& clock) { return Time::FromUnixNano(clock.NowUnixNanos()).Local(); }

namespace {

// One thread runs every timer of the process's real clock, in time order.
class SystemClock : public Clock {
 public:
  // thread_ is declared last, so the mutex, condition and maps are built before run starts using
  // them.
  SystemClock() : thread_([this] { run(); }) {}
  ~SystemClock() override {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  int64_t NowUnixNanos() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  Duration Monotonic() override { return std::chrono::steady_clock::now().time_since_epoch(); }

  std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    uint64_t id = next_id_++;
    auto when = std::chrono::steady_clock::now() + d;
    auto it = timers_.emplace(when, Entry{id, std::move(fn)});
    // multimap iterators stay valid while other entries come and go, so the index can point into
    // timers_ for Stop.
    index_[id] = it;
    changed_.notify_all();
    return std::make_unique<Handle>(this, id);
  }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Entry {
    uint64_t id;
    std::function<void()> fn;
  };
  class Handle : public Timer {
   public:
    Handle(SystemClock* c, uint64_t id) : clock_(c), id_(id) {}
    ~Handle() override { Stop(); }
    bool Stop() override { return clock_->stop(id_); }

   private:
    SystemClock* clock_;
    uint64_t id_;
  };

  bool stop(uint64_t id) {
    std::lock_guard lk(mu_);
    auto it = index_.find(id);
    if (it == index_.end()) return false;
    timers_.erase(it->second);
    index_.erase(it);
    return true;
  }

  void run() {
    std::unique_lock lk(mu_);
    while (!quit_) {
      if (timers_.empty()) {
        changed_.wait(lk);
        continue;
      }
      auto first = timers_.begin();
      if (first->first > std::chrono::steady_clock::now()) {
        // Re-examines after waking, since an AfterFunc call with an earlier time or the destructor
        // also signals changed_.
        changed_.wait_until(lk, first->first);
        continue;
      }
      std::function<void()> fn = std::move(first->second.fn);
      // Removed before running, so Stop on a running or finished timer returns false.
      index_.erase(first->second.id);
      timers_.erase(first);
      lk.unlock();
      fn();
      fn = nullptr;  // release what it holds outside the lock too
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  bool quit_ = false;
  uint64_t next_id_ = 1;
  std::multimap<TimePoint, Entry> timers_;
  std::map<uint64_t, std::multimap<TimePoint, Entry>::iterator> index_;
  std::thread thread_;
};

}  // namespace

Clock& RealClock() {
  // Built on first use; each handle keeps a raw pointer to it, which stays good because the clock
  // lives until the process ends.
  static SystemClock clock;
  return clock;
}

}  // namespace base
