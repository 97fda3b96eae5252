// Resend requests: a person asks from the window for an estimate to be sent
// again. Each request is decided in a pass (the estimating system's own BMS
// again, a fresh conversion of the EMS set, a wait for an export still being
// written, or a reason why not) and its outcome is kept for an hour and
// shown in the heartbeat.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/native_docs.h"
#include "agent/runner.h"
#include "base/error.h"
#include "ems/set.h"

namespace agent {

struct takenResends {
  std::vector<std::string> stems;  // upper-cased
  bool native = false;             // a native document was asked for again
};

// Decides every pending request of the configuration directory against the
// pass's scan. Nothing without a configuration directory.
takenResends takeResends(runner& r, const std::vector<ems::Set>& sets, const std::optional<base::Error>& scanErr,
                         const deliveredIndex& delivered);

// Records and prints the outcomes of the stems taken and of every request
// still on its way; writes the heartbeat when any changed. Runs at the end
// of every pass.
void reportResends(runner& r, const std::vector<std::string>& stems);

// "sent again" (or, when the backend held that document already, that it
// was not sent again), "held: " + the last error, or "on its way", from
// the journal's newest entry of the estimate.
std::string resendOutcome(runner& r, const std::string& stem);

// Takes back the outcomes of the last heartbeat that are under an hour old.
void restoreResends(runner& r, const std::string& configDir);

// Records result, now, keeping the recorded IDs.
void noteResend(runner& r, const std::string& stem, const std::string& result);
// Records the IDs, keeping result and time; a new record is "on its way" now.
void resendAs(runner& r, const std::string& stem, const std::vector<std::string>& ids);

// The set of key is read anew for a resend waiting for it: the finished
// entries of its estimate that the new reading replaces are forgotten. The
// stem whose request the caller closes with finishResend once the journal
// is saved, or none when no resend waits for key.
std::optional<std::string> forgetForResend(runner& r, const std::string& key);
void finishResend(runner& r, const std::string& stem);

// Retires the older undelivered documents a resent conversion replaces,
// once that conversion is spooled or delivered. Runs at the end of every
// pass, before reportResends.
void settleReplaced(runner& r);

}  // namespace agent
