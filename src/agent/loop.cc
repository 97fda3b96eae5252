#include "agent/loop.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "agent/delivery_policy.h"
#include "agent/spool_flush.h"
#include "config/config.h"
#include "platform/heap.h"
#include "resend/resend.h"

namespace agent {
namespace {

constexpr base::Duration kTick = std::chrono::seconds(60);
constexpr base::Duration kPruneEvery = std::chrono::hours(1);

// What the loop waits for besides its context: the turn timer, the minute
// ticker and a kick. Timers set flags here; the loop takes them.
struct wakeups {
  std::mutex mu;
  std::condition_variable cv;
  bool timer = false, tick = false, kicked = false, done = false;

  void set(bool wakeups::*flag) {
    {
      std::lock_guard<std::mutex> l(mu);
      this->*flag = true;
    }
    cv.notify_all();
  }
};

// A one-shot timer whose firing sets a flag of the wakeups.
class turnTimer {
 public:
  turnTimer(base::Clock& clock, std::shared_ptr<wakeups> w, bool wakeups::*flag)
      : clock_(clock), w_(std::move(w)), flag_(flag) {}
  ~turnTimer() { stop(); }

  // Stops the timer, drops a firing not yet taken and sets it to d.
  void reset(base::Duration d) {
    stop();
    {
      std::lock_guard<std::mutex> l(w_->mu);
      (*w_).*flag_ = false;
    }
    auto w = w_;
    auto flag = flag_;
    t_ = clock_.AfterFunc(d, [w, flag] { w->set(flag); });
  }
  void stop() {
    if (t_) t_->Stop();
    t_.reset();
  }

 private:
  base::Clock& clock_;
  std::shared_ptr<wakeups> w_;
  bool wakeups::*flag_;
  std::unique_ptr<base::Timer> t_;
};

enum class woke { kDone, kKick, kTimer, kTick };

woke waitForAny(wakeups& w) {
  std::unique_lock<std::mutex> l(w.mu);
  w.cv.wait(l, [&] { return w.done || w.kicked || w.timer || w.tick; });
  if (w.done) return woke::kDone;
  if (w.kicked) {
    w.kicked = false;
    return woke::kKick;
  }
  if (w.timer) {
    w.timer = false;
    return woke::kTimer;
  }
  w.tick = false;
  return woke::kTick;
}

void announceInterval(runner& r, base::Duration d) {
  *r.out << fmt::format("checking every {} from now on\n", base::FormatDuration(d));
  r.interval = d;
}

}  // namespace

base::Duration sweepInterval(const std::string& configDir, base::Duration current, bool intervalNotGiven,
                             base::Duration* refused) {
  if (refused) *refused = base::Duration::zero();
  if (!intervalNotGiven || configDir.empty()) return current;
  auto loaded = config::Load(configDir);
  if (!loaded.status) return current;
  base::Duration d = loaded.config.Interval.D();
  if (d <= base::Duration::zero()) return current;
  if (d < config::kMinPeriod) {
    if (refused) *refused = d;
    return current;
  }
  return d;
}

base::Outcome loop(runner& r, const base::Context& runCtx, queue::Queue& q, base::Duration interval,
                  base::Duration keep, const std::function<void()>& upkeep, const std::string& configDir,
                  bool intervalNotGiven) {
  base::Clock& clock = *r.clock;
  auto [loopCtx, cancelLoop] = base::WithCancel(runCtx);
  r.ctx = loopCtx;
  auto [uploadCtx, cancelUpload] = base::WithCancel(base::Context::Background());
  r.uploadCtx = uploadCtx;

  auto w = std::make_shared<wakeups>();
  auto unwatchDone = loopCtx.AfterFunc([w] { w->set(&wakeups::done); });
  r.kick.Watch([w] { w->set(&wakeups::kicked); });

  // A delivery under way keeps its own context for a while after a stop.
  std::thread canceller([&clock, loopCtx, uploadCtx, cancelUpload] {
    loopCtx.WaitDone();
    (void)clock.Sleep(uploadCtx, kStopGrace);
    cancelUpload();
  });
  std::thread prober([&r, loopCtx] { probeLoop(r, loopCtx); });

  turnTimer timer(clock, w, &wakeups::timer);
  turnTimer ticker(clock, w, &wakeups::tick);
  base::Duration current = interval;
  // The first pass runs at once; the timer is set after it.
  base::Duration tickStart = clock.Monotonic();
  int ticks = 0;
  bool tickDue = false;
  // The ticker keeps its own schedule, whatever the turns do.
  auto armTicker = [&] {
    base::Duration due = tickStart + kTick * (ticks + 1) - clock.Monotonic();
    ticker.reset(std::max(due, base::Duration::zero()));
  };
  ticker.reset(kTick);
  // config.json's interval, read afresh; one refused is said once for as
  // long as the file keeps it.
  base::Duration lastRefused{0};
  auto sweep = [&](base::Duration now) {
    base::Duration refused{0};
    base::Duration next = sweepInterval(configDir, now, intervalNotGiven, &refused);
    if (refused > base::Duration::zero() && refused != lastRefused)
      *r.err << fmt::format(
          "warning: \"interval\" {} in config.json is under a minute, which would run back to back; keeping {}\n",
          base::FormatDuration(refused), base::FormatDuration(now));
    lastRefused = refused;
    return next;
  };
  base::Time lastPrune = r.now();

  for (;;) {
    if (upkeep) upkeep();
    r.pass();
    // A pass cut short by a stop may not have seen the whole folder, so
    // the prune waits for a whole one.
    if (r.now().Sub(lastPrune) > kPruneEvery && !r.stopping()) {
      base::Time cutoff = r.now().Add(-keep);
      if (int n = pruneFinished(r, cutoff); n > 0) *r.out << fmt::format("pruned {} finished entries\n", n);
      lastPrune = r.now();
    }
    if (auto st = q.Save(); !st) *r.err << fmt::format("could not save the journal: {}\n", st.error().Message());
    // A pass over a big folder builds every set anew; between passes the
    // service holds only what it keeps.
    platform::ReleaseFreeMemory();

    base::Duration next = sweep(current);
    if (next != current) announceInterval(r, next);
    base::Duration value = next;
    if (r.settlingFresh >= 1) value = std::min(value, kSettlingPeriod);
    base::Duration timerStart = clock.Monotonic();
    timer.reset(value);
    if (tickDue) armTicker();
    tickDue = false;
    current = next;

    bool turn = false;
    while (!turn) {
      switch (waitForAny(*w)) {
        case woke::kDone: {
          r.dropHeldInMemory();
          (void)q.Save();
          r.beat(r.scanErr, "stopped");
          ticker.stop();
          timer.stop();
          cancelUpload();
          cancelLoop();
          unwatchDone();
          r.kick.Watch(nullptr);
          canceller.join();
          prober.join();
          r.ctx.reset();
          r.uploadCtx.reset();
          return {};
        }
        case woke::kKick:
          (void)r.kick.TryReceive();
          turn = true;
          break;
        case woke::kTimer:
          turn = true;
          break;
        case woke::kTick: {
          if ((!configDir.empty() && !resend::Pending(configDir).empty()) || r.signInArrived()) {
            turn = true;
          } else {
            base::Duration read = sweep(current);
            if (read != current) {
              announceInterval(r, read);
              if (value != kSettlingPeriod) {
                base::Duration remainder = read - (clock.Monotonic() - timerStart);
                if (remainder <= base::Duration::zero()) turn = true;
                else timer.reset(remainder);
              }
            }
            current = read;
          }
          // The ticker is set again once this tick is dealt with: at once,
          // or after the turn it starts.
          ++ticks;
          if (turn)
            tickDue = true;
          else
            armTicker();
          break;
        }
      }
    }
  }
}

}  // namespace agent
