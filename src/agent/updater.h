// The service's updater: it checks the update storage host on a varied
// schedule, downloads and proves a newer release, and installs it only when
// that is allowed and harmless: inside the configured daily hours, when no
// other installation runs, when the release is still the one offered, when
// the work gate is free at that instant and when the agent is idle (or the
// release is urgent, or has waited 24 hours). It then hands over to a copy
// of this program that runs the installer and keeps the gate until the
// installer reports. After the installer has restarted the service, the new
// service confirms the update.
//
// Messages go to the two streams the service log captures: progress to out,
// problems to err, and a problem that repeats is said once until something
// else is said.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/gotime.h"
#include "config/config.h"
#include "update/checker.h"
#include "update/notice.h"
#include "update/state.h"

namespace agent {

class gate;

// "waiting.json": when a release first became ready on this PC.
struct waiting {
  std::string version;
  base::Time since;
};

class updater {
 public:
  // (idle, safe): idle when the agent has nothing in hand, safe when no
  // converted document is held only in memory.
  using idleTest = std::function<std::pair<bool, bool>()>;
  // Starts the hand-over copy; the context it gives is done once that
  // copy's process has ended.
  using handoverFunc = std::function<base::Result<base::Context>(
      const std::string& installer, const std::string& version, const std::string& dir)>;

  updater() = default;
  // Waits for the install holds it started. REQUIRES: the contexts handed
  // to run and installIfDue have ended.
  ~updater();
  updater(const updater&) = delete;
  updater& operator=(const updater&) = delete;

  void setIdle(idleTest test);
  // (true, true) until a test was handed over.
  std::pair<bool, bool> isIdle();
  // True when there is no switch.
  bool isEnabled();

  // At start: confirms an update that installed this version, or takes the
  // gate when this version's installer is still finishing (true: the
  // caller runs awaitInstall).
  bool reportPrevious();
  // Holds the gate that reportPrevious took until the installer of this
  // version reports, at most an hour; releases it on every way out.
  void awaitInstall(const base::Context& ctx);
  // The schedule; returns when ctx ends.
  void run(const base::Context& ctx);

  void checkOnce(const base::Context& ctx);
  // True when an installer was started (the gate then stays taken until it
  // reports).
  bool installIfDue(const base::Context& ctx, const base::Time& now);
  bool givenUp(const update::Notice& n);
  // The record as the install decision reads it; none when it is damaged
  // (said once, the ready release dropped until the next check; the record
  // is moved aside so that the next check starts a new one).
  std::optional<update::State> state(const base::Time& now);
  void holdUntilReported(const base::Context& ctx, const std::string& version, const base::Context& done);
  void confirm(update::State record);
  void sayFailed(const update::State& record);
  // A record saying "installed" for a version other than this one: the
  // installer did not install it. Notes that in the record and the log,
  // once; true for such a record.
  bool noteNotRunning(update::State& record);
  // The hold saw the record leave "installing" for version: says a failure.
  void reported(const update::State& record, const std::string& version);
  void setReady(std::optional<update::Notice> n, std::string path);
  void say(const std::string& message);
  void noteWaiting(const std::string& version, const base::Time& now);
  std::optional<waiting> loadWaiting();
  bool waitedTooLong(const std::string& version, const base::Time& now);
  base::Duration jitter(base::Duration d);

  std::string dir;  // the updates dir
  update::Checker checker;
  base::Duration every{0};
  std::string window;
  gate* work = nullptr;
  handoverFunc start;
  std::function<bool()> busy;
  std::function<bool(int64_t pid)> alive;
  base::Time confirmAfter;
  base::Duration confirmWait{0};
  idleTest idle;  // guarded by mu
  std::function<bool()> enabled;
  std::mutex mu;
  std::optional<update::Notice> ready;  // guarded by mu
  std::string path;                     // guarded by mu
  std::string told;                     // guarded by mu

  // Time, chance and the output streams, replaceable for tests.
  base::Clock* clock = &base::RealClock();
  std::function<int64_t(int64_t n)> randN;  // uniform in [0, n); a secure source when empty
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;

 private:
  base::Time now();
  const std::string& current() const { return checker.Current; }

  std::mutex holdsMu_;
  std::vector<std::thread> holds_;
};

// The updater of this service, or none when updates are off (no update
// address, or no root keys in this build: the latter says so on err when
// the keys do not read).
std::unique_ptr<updater> newUpdater(const std::string& serviceDir, gate& work, const config::Config& cfg,
                                    std::ostream& err = std::cerr);

// The install window "START-END" in whole hours of the local clock; none
// when the text is not such a window.
std::optional<std::pair<int, int>> parseWindow(const std::string& window);
// Whether now lies inside the window; an empty window or "any" always, a
// text that is not a window as if it were 1-5.
bool inWindow(const std::string& window, const base::Time& now);

}  // namespace agent
