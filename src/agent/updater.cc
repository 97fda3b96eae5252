/*
 * Keeps this service up to date. run wakes every minute: at a jittered interval it asks checker
 * for a release, downloads and verifies it, and holds it as ready; on each tick installIfDue
 * decides whether to install it now. An install first confirms with the server that the release is
 * still the one offered, takes the work gate, records the attempt in the update record in dir and
 * hands over to the installer. holdUntilReported then keeps the gate until the record says how it
 * went. At start, reportPrevious and awaitInstall confirm or report what the last install did, and
 * waiting.json remembers when the ready version arrived.
 */
#include "agent/updater.h"

#include <condition_variable>

#include <fmt/format.h>

#include "agent/gate.h"
#include "agent/install_update.h"
#include "base/build_info.h"
#include "base/gofmt.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "crypto/crypto.h"
#include "platform/filesystem.h"
#include "update/root_keys.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// A version whose record counts this many attempts is not tried again; givenUp enforces it.
constexpr int kMaxAttempts = 2;
// The first check comes at most this long after start, jittered, even when every is longer.
constexpr base::Duration kFirstCheckAtMost = 10min;
// How often installIfDue is considered, independently of how often checks run.
constexpr base::Duration kConsiderEvery = 60s;
// How long an installing record is believed, and how long the gate is held for one install.
constexpr base::Duration kHoldLimit = 1h;
constexpr base::Duration kPoll = 1s;
// A version ready this long since noteWaiting installs even when the PC is not idle.
constexpr base::Duration kWaitedTooLong = 24h;

std::string waitingFile(const std::string& dir) { return base::filepath::Join(dir, "waiting.json"); }

bool installingFor(const update::State& s, const std::string& version) {
  return s.Result == "installing" && s.Version == version;
}

// Releases a gate when it goes out of scope, unless kept.
class gateGuard {
 public:
  explicit gateGuard(gate* g) : g_(g) {}
  ~gateGuard() {
    if (g_) g_->Unlock();
  }
  // Hands the release to another owner: installIfDue keeps it so that holdUntilReported's guard
  // releases the gate instead.
  void keep() { g_ = nullptr; }

 private:
  gate* g_;
};

// Waits until ctx or done ends or d has passed on clock.
void waitAny(base::Clock& clock, base::Duration d, const base::Context& ctx, const base::Context& done) {
  // Shared by the three callbacks through a shared_ptr, so one that fires after waitAny returns
  // still touches live memory.
  struct wake {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    void fire() {
      {
        std::lock_guard lk(mu);
        woken = true;
      }
      cv.notify_all();
    }
  };
  auto w = std::make_shared<wake>();
  auto stopCtx = ctx.AfterFunc([w] { w->fire(); });
  auto stopDone = done.AfterFunc([w] { w->fire(); });
  auto timer = clock.AfterFunc(d, [w] { w->fire(); });
  {
    std::unique_lock lk(w->mu);
    // The predicate covers a fire that happened before the wait began, and spurious wakeups.
    w->cv.wait(lk, [&] { return w->woken; });
  }
  // Whichever woke us, the other two are cancelled so nothing fires later.
  timer->Stop();
  stopCtx();
  stopDone();
}

// Reads 8 random bytes big-endian into v and reduces it mod n; n must be positive. Without bytes v
// stays 0, so the result is 0.
int64_t secureRandN(int64_t n) {
  auto bytes = crypto::RandomBytes(8);
  uint64_t v = 0;
  if (bytes)
    for (unsigned char c : *bytes) v = v << 8 | c;
  return static_cast<int64_t>(v % static_cast<uint64_t>(n));
}

// Accepts one or two ASCII digits only: "7" gives 7, "07" gives 7, while "", "007" and "+1" are
// refused.
bool readHour(const std::string& s, int* out) {
  if (s.empty() || s.size() > 2) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// Reads "start-end" in whole hours, start 0 to 23 and end 0 to 24, equal hours refused: "22-4"
// gives (22, 4), "3-3" nothing.
std::optional<std::pair<int, int>> parseWindow(const std::string& window) {
  size_t dash = window.find('-');
  if (dash == std::string::npos) return std::nullopt;
  int start = 0, end = 0;
  if (!readHour(window.substr(0, dash), &start) || !readHour(window.substr(dash + 1), &end)) return std::nullopt;
  if (start > 23 || end > 24 || start == end) return std::nullopt;
  return std::make_pair(start, end);
}

bool inWindow(const std::string& window, const base::Time& now) {
  if (window.empty() || window == "any") return true;
  // A window that cannot be read falls back to 1 to 5 rather than to any time.
  auto [start, end] = parseWindow(window).value_or(std::make_pair(1, 5));
  int hour = now.Local().Hour();
  if (start < end) return start <= hour && hour < end;
  // Wraps midnight: for "22-4", hours 23 and 2 are inside, while 4 and 21 are outside.
  return hour >= start || hour < end;
}

// Gives nullptr, meaning no updates, when there is no URL or no root keys; only keys that fail to
// parse are reported on err.
std::unique_ptr<updater> newUpdater(const std::string& serviceDir, gate& work, const config::Config& cfg,
                                    std::ostream& err) {
  std::string url = cfg.UpdateURL.empty() ? update::DefaultURL() : cfg.UpdateURL;
  if (url.empty()) return nullptr;
  auto roots = update::ParseKeys(update::RootKeys());
  if (!roots) {
    err << "updates off: " << roots.error().Message() << "\n" << std::flush;
    return nullptr;
  }
  if (roots->empty()) return nullptr;
  auto u = std::make_unique<updater>();
  u->dir = base::filepath::Join(serviceDir, "updates");
  u->checker.Base = url;
  u->checker.Channel = cfg.UpdateChannel;
  u->checker.Current = std::string(base::BuildVersion());
  u->checker.Roots = std::move(*roots);
  // UpdateEvery counts only when at least one nanosecond; otherwise checks come every two hours.
  u->every = cfg.UpdateEvery.nanos >= 1 ? cfg.UpdateEvery.D() : base::Duration(2h);
  u->window = cfg.UpdateWindow;
  u->work = &work;
  // The hand-over, busy and alive hooks are fields so other functions can stand in for them.
  u->start = handover;
  u->busy = installerBusy;
  u->alive = processAlive;
  return u;
}

// Joins every hold thread, so holdUntilReported never outlives this updater.
updater::~updater() {
  std::lock_guard lk(holdsMu_);
  for (auto& t : holds_)
    if (t.joinable()) t.join();
}

base::Time updater::now() { return base::Now(*clock); }

void updater::setIdle(idleTest test) {
  std::lock_guard lk(mu);
  idle = std::move(test);
}

// Copies the test under mu and calls it outside, so a slow test does not block setIdle. Gives
// (idle now, safe to install); both are true without a test.
std::pair<bool, bool> updater::isIdle() {
  idleTest test;
  {
    std::lock_guard lk(mu);
    test = idle;
  }
  return test ? test() : std::make_pair(true, true);
}

bool updater::isEnabled() { return enabled ? enabled() : true; }

// Only a message that differs from the last one said is written, so a per-minute reason is logged
// once.
void updater::say(const std::string& message) {
  {
    std::lock_guard lk(mu);
    if (message == told) return;
    told = message;
  }
  *err << message << "\n" << std::flush;
}

void updater::setReady(std::optional<update::Notice> n, std::string installer) {
  std::lock_guard lk(mu);
  ready = std::move(n);
  path = std::move(installer);
}

// Spreads d by plus or minus 10 percent: 2h gives j = 12min and a result from 1h48m up to 2h12m. A
// d under 10 units is returned unchanged.
base::Duration updater::jitter(base::Duration d) {
  int64_t j = d.count() / 10;
  if (j <= 0) return d;
  int64_t r = randN ? randN(2 * j) : secureRandN(2 * j);
  return base::Duration(d.count() - j + r);
}

void updater::confirm(update::State record) {
  *out << "updated to " << current() << "\n" << std::flush;
  // Marked confirmed so that reportPrevious does not announce the same update at the next start.
  record.Confirmed = true;
  if (auto st = record.Save(dir); !st) *err << "could not record the update: " << st.error().Message() << "\n" << std::flush;
}

void updater::sayFailed(const update::State& r) {
  say(fmt::format("installing {} failed ({}, attempt {} of {}); still on {}. Installer log: {}", r.Version, r.Detail,
                  r.Attempts, kMaxAttempts, current(), r.Log));
}

// Returns true only when this version started while its installer still reports installing; the
// work gate is then held, and awaitInstall's guard releases it.
bool updater::reportPrevious() {
  update::State s = update::LoadState(dir);
  if (s.Version.empty()) return false;
  if (s.Version == current() && s.Result == "installed" && !s.Confirmed) {
    confirm(s);
    return false;
  }
  if (s.Version == current() && s.Result == "installing") {
    if (!work || !work->TryLock()) return false;
    *out << "started as " << current() << "; waiting for the installer to finish before sweeping\n" << std::flush;
    return true;
  }
  if (s.Version != current() && s.Result == "failed") sayFailed(s);
  if (s.Version != current() && s.Result == "installed") noteNotRunning(s);
  return false;
}

// True for any installed record of another version, but the record is saved and the message said
// only the first time; the Detail text serves as the marker.
bool updater::noteNotRunning(update::State& s) {
  if (s.Result != "installed" || s.Version == current()) return false;
  const std::string detail = fmt::format("the installer reported success, but {} kept running", current());
  if (s.Detail == detail) return true;
  s.Detail = detail;
  (void)s.Save(dir);
  say(fmt::format("the installer of {} reported success, but this service still runs {}; not trying {} again "
                  "until a newer release",
                  s.Version, current(), s.Version));
  return true;
}

// Polls the record every second until it names another version, reports installed or failed, or
// kHoldLimit passes; the gate is released on every way out.
void updater::awaitInstall(const base::Context& ctx) {
  gateGuard release(work);
  const base::Duration began = clock->Monotonic();
  while (!ctx.Wait(*clock, kPoll)) {
    update::State s = update::LoadState(dir);
    if (s.Version != current()) return;
    if (s.Result == "installed") {
      confirm(s);
      return;
    }
    if (s.Result == "failed") {
      *err << "the install of " << current() << " failed (" << s.Detail << "); rolling back\n" << std::flush;
      return;
    }
    // The running version is taken as installed once the installer has stayed silent for the hold
    // limit.
    if (clock->Monotonic() - began >= kHoldLimit) {
      s.Result = "installed";
      s.Finished = now();
      s.Detail = "the installer never reported back; this version is running";
      confirm(s);
      return;
    }
  }
}

void updater::run(const base::Context& ctx) {
  // Check and tick deadlines are monotonic, so changes to the wall clock do not move them.
  base::Duration checkAt = clock->Monotonic() + jitter(std::min(every, kFirstCheckAtMost));
  base::Duration tickAt = clock->Monotonic() + kConsiderEvery;
  for (;;) {
    // Sleeps until the sooner deadline, never for a negative time.
    base::Duration wait = std::max(base::Duration(0), std::min(checkAt, tickAt) - clock->Monotonic());
    if (ctx.Wait(*clock, wait)) return;
    base::Duration at = clock->Monotonic();
    if (at >= checkAt) {
      if (isEnabled()) {
        checkOnce(ctx);
      } else {
        setReady(std::nullopt, "");
        say("automatic updates are off on this PC");
      }
      checkAt = clock->Monotonic() + jitter(every);
    }
    while (tickAt <= at) tickAt += kConsiderEvery;
    if (ctx.Done()) continue;
    if (isEnabled()) installIfDue(ctx, now());
  }
}

void updater::checkOnce(const base::Context& ctx) {
  auto found = checker.Check(ctx);
  if (!found) {
    if (!ctx.Done()) say("update check: " + found.error().Message());
    return;
  }
  // Any answer from the server resets the confirmation back-off that installIfDue builds up.
  confirmWait = base::Duration(0);
  confirmAfter = base::Time();
  if (!found->has_value()) {
    setReady(std::nullopt, "");
    say("update check: " + current() + " is current");
    return;
  }
  const update::Notice& n = **found;
  // Asked before downloading, so a version given up on is not fetched again every check.
  if (givenUp(n)) return;
  auto installer = checker.Download(ctx, n, dir);
  if (!installer) {
    if (!ctx.Done()) say(fmt::format("could not download {}: {}", n.Version, installer.error().Message()));
    return;
  }
  bool fresh;
  {
    std::lock_guard lk(mu);
    // Only a version not already held is announced; the same one found again is just held again.
    fresh = !ready || ready->Version != n.Version;
  }
  setReady(n, *installer);
  noteWaiting(n.Version, now());
  if (!fresh) return;
  std::string when = n.Urgent                               ? "at the next quiet moment"
                     : window.empty() || window == "any" ? "once everything is sent to Halvern"
                                                           : "in the hours " + window;
  *out << "release " << n.Version << " downloaded and verified; installing " << when << "\n" << std::flush;
}

// Gives nothing, and clears the ready release, when the record is damaged. An installing record of
// another version older than the hold limit is saved as failed, so that attempt counts.
std::optional<update::State> updater::state(const base::Time& at) {
  base::Outcome read;
  update::State s = update::LoadState(dir, &read);
  // A record that cannot be read at all is taken as none, as before.
  if (!read && read.error().Is(update::ErrDamagedState)) {
    setReady(std::nullopt, "");
    // What it said of attempts and of an install under way is lost: nothing
    // is installed before the next check, which then starts a new record.
    const std::string file = update::StateFile(dir);
    // The stamp gives a new name each second, so earlier damaged records are kept.
    const std::string aside = file + ".corrupt-" + at.Format("20060102-150405");
    if (auto mv = platform::RealFileSystem().Rename(file, aside); !mv) {
      say(fmt::format("{}; it could not be moved aside ({}), so no update is installed while it stays",
                      read.error().Message(), mv.error().Message()));
      return std::nullopt;
    }
    say(fmt::format("{}; it was moved to {} and no update is installed before the next check",
                    read.error().Message(), base::filepath::Base(aside)));
    return std::nullopt;
  }
  if (s.Result == "installing" && s.Version != current() && at.Sub(s.Started) >= kHoldLimit) {
    s.Result = "failed";
    s.Detail = "the installer never reported back";
    s.Finished = at;
    (void)s.Save(dir);
  }
  return s;
}

// True means n must not be installed. A record of another version, or one still installing, never
// blocks it.
bool updater::givenUp(const update::Notice& n) {
  std::optional<update::State> read = state(now());
  if (!read) return true;
  update::State& s = *read;
  if (s.Version != n.Version || s.Result == "installing") return false;
  // An installer that said it installed a version that does not run did
  // nothing; running it again would do nothing again.
  if (noteNotRunning(s)) {
    setReady(std::nullopt, "");
    return true;
  }
  if (s.Attempts >= kMaxAttempts) {
    setReady(std::nullopt, "");
    say(fmt::format("not trying {} again: {} attempts here did not install it; waiting for a newer release", n.Version,
                    s.Attempts));
    return true;
  }
  if (s.Result == "failed") sayFailed(s);
  return false;
}

// Checks go from cheap to costly; the server is asked again only after the local ones pass.
bool updater::installIfDue(const base::Context& ctx, const base::Time& at) {
  std::optional<update::Notice> n;
  std::string installer;
  {
    std::lock_guard lk(mu);
    n = ready;
    installer = path;
  }
  if (!n) return false;
  if (!n->Urgent && !inWindow(window, at)) return false;
  std::optional<update::State> read = state(at);
  if (!read) return false;
  const update::State& previous = *read;
  // Another version's installer is still under way.
  if (previous.Result == "installing" && previous.Version != current()) return false;
  if (givenUp(*n)) return false;
  if (busy && busy()) return false;
  if (at.Before(confirmAfter)) return false;

  auto offered = checker.Check(ctx);
  if (!offered) {
    // Back-off doubles from 60s and stops at every: 60s, 120s, 240s and so on.
    confirmWait = std::min(std::max(2 * confirmWait, base::Duration(60s)), every);
    confirmAfter = at.Add(confirmWait);
    say(fmt::format("not installing {} yet: could not confirm it is still current: {}", n->Version,
                    offered.error().Message()));
    return false;
  }
  confirmWait = base::Duration(0);
  confirmAfter = base::Time();
  // The held release must still match the server's in version, hash and size.
  if (!offered->has_value() || (*offered)->Version != n->Version || (*offered)->MSI.SHA256 != n->MSI.SHA256 ||
      (*offered)->MSI.Size != n->MSI.Size) {
    setReady(std::nullopt, "");
    say(fmt::format("not installing {}: it is no longer the release offered", n->Version));
    return false;
  }
  if (auto st = update::Verify(installer, **offered); !st) {
    setReady(std::nullopt, "");
    say(fmt::format("not installing {}: {}", n->Version, st.error().Message()));
    return false;
  }

  // The gate is tried, not waited for; from here the guard releases it on every return until keep.
  if (!work || !work->TryLock()) return false;
  gateGuard release(work);
  auto [idleNow, safe] = isIdle();
  if (!safe) return false;
  // A normal release waits for idle, unless it has been ready for a day.
  if (!n->Urgent && !idleNow && !waitedTooLong(n->Version, at)) return false;

  // The same version keeps its attempt count; a new version starts a fresh record.
  update::State next = previous.Version == n->Version ? previous : update::State{.Version = n->Version};
  next.Attempts++;
  next.Result = "installing";
  next.Started = at;
  next.Finished = base::Time();
  next.ExitCode = 0;
  next.Detail.clear();
  next.Confirmed = false;
  // Saved before the hand-over, so a restart during the install finds it installing.
  if (auto st = next.Save(dir); !st) {
    say("could not record the update attempt, so not starting it: " + st.error().Message());
    return false;
  }
  auto done = start ? start(installer, n->Version, dir) : base::Result<base::Context>(base::Fail("no installer hand-over"));
  if (!done) {
    (void)previous.Save(dir);
    say(fmt::format("could not start the installer for {}: {}", n->Version, done.error().Message()));
    return false;
  }
  // Said once the hand-over copy runs: only then will anything restart.
  *out << fmt::format("installing {} (attempt {} of {}); this service will restart\n", n->Version, next.Attempts,
                      kMaxAttempts)
       << std::flush;
  release.keep();
  std::lock_guard lk(holdsMu_);
  // The thread is joined by the destructor; done ends when the hand-over copy exits.
  holds_.emplace_back([this, ctx, version = n->Version, signal = *done] { holdUntilReported(ctx, version, signal); });
  return true;
}

// Holds the gate for up to the hold limit while the record says this version is installing, and
// reports a failure once the record changes.
void updater::holdUntilReported(const base::Context& ctx, const std::string& version, const base::Context& done) {
  if (!work) return;
  gateGuard release(work);
  const base::Duration deadline = clock->Monotonic() + kHoldLimit;
  while (clock->Monotonic() < deadline) {
    waitAny(*clock, kPoll, ctx, done);
    if (ctx.Done()) return;
    if (!done.Done()) {
      if (update::State s = update::LoadState(dir); !installingFor(s, version)) return reported(s, version);
      continue;
    }
    // The hand-over copy has ended; the installer it started may still run.
    for (;;) {
      update::State s = update::LoadState(dir);
      if (!installingFor(s, version)) return reported(s, version);
      // While the installer's process lives and time remains, it gets more time.
      if (alive && alive(s.InstallerPid) && clock->Monotonic() < deadline) {
        if (ctx.Wait(*clock, kPoll)) return;
        continue;
      }
      // Read again: the installer may have reported since the last read.
      s = update::LoadState(dir);
      if (installingFor(s, version)) {
        s.Result = "failed";
        s.Detail = "the installer exited without reporting";
        s.Finished = now();
        (void)s.Save(dir);
        sayFailed(s);
      }
      return;
    }
  }
}

// Only a failure of this version is told; a success is confirmed by reportPrevious once the new
// version runs.
void updater::reported(const update::State& s, const std::string& version) {
  if (s.Version == version && s.Result == "failed") sayFailed(s);
}

void updater::noteWaiting(const std::string& version, const base::Time& at) {
  // The first time a version was noted stays, so the day's limit counts from its first download.
  if (auto w = loadWaiting(); w && w->version == version) return;
  base::Outcome st = platform::RealFileSystem().MkdirAll(dir, 0755);
  if (st) {
    base::JsonWriter w("");
    w.BeginObject();
    w.Field("version", version);
    w.Field("since", at);
    w.EndObject();
    st = platform::RealFileSystem().ReplaceFile(waitingFile(dir), w.Take(), {.mode = 0644});
  }
  // Without this file waitedTooLong is never true, so a normal release waits for idle
  // indefinitely.
  if (!st)
    say(fmt::format("could not record when {} was ready ({}); it waits for a quiet moment, without the day's limit",
                    version, st.error().Message()));
}

std::optional<waiting> updater::loadWaiting() {
  auto text = platform::RealFileSystem().ReadFile(waitingFile(dir));
  if (!text) return std::nullopt;
  auto doc = base::ParseJson(*text);
  if (!doc) return std::nullopt;
  waiting w;
  base::JsonObjectReader r(*doc);
  r.Read("version", &w.version).Read("since", &w.since);
  // A missing, unparsable or versionless file counts as no record.
  if (!r.Finish() || w.version.empty()) return std::nullopt;
  return w;
}

bool updater::waitedTooLong(const std::string& version, const base::Time& at) {
  auto w = loadWaiting();
  return w && w->version == version && at.Sub(w->since) >= kWaitedTooLong;
}

}  // namespace agent
