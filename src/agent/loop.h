// The service loop: a pass at once, then one whenever the timer fires, a
// shorter timer while an export is still being written, an extra pass for a
// resend request, a new sign-in or a backend that answers again, an hourly
// prune of finished journal entries, and an orderly stop that lets a
// delivery under way finish for up to 20 seconds.
#pragma once

#include <functional>
#include <string>

#include "agent/runner.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "queue/queue.h"

namespace agent {

// How long the timer runs while an export is still being written.
inline constexpr base::Duration kSettlingPeriod = std::chrono::seconds(30);
// How long a delivery under way may go on after a stop began.
inline constexpr base::Duration kStopGrace = std::chrono::seconds(20);

// Runs until ctx ends (the run's stop, which a console interrupt also
// gives); then saves the journal and returns none. upkeep, when given, runs
// before every pass.
base::Outcome loop(runner& r, const base::Context& ctx, queue::Queue& q, base::Duration interval, base::Duration keep,
                  const std::function<void()>& upkeep, const std::string& configDir, bool intervalNotGiven);

// The interval to use: config.json's "interval" when it loads and is above
// zero, unless the option set it or there is no configuration directory.
// One under a minute is refused and the current one stays; refused, when
// given, is set to the value refused (zero when none was).
base::Duration sweepInterval(const std::string& configDir, base::Duration current, bool intervalNotGiven,
                             base::Duration* refused = nullptr);

}  // namespace agent
