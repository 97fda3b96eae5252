// The heartbeat the window's control panel reads to learn what the service
// does, and the idle test the updater asks before it installs: nothing in
// hand means idle; no converted document held only in memory means a
// restart now loses nothing.
#include <fmt/format.h>

#include "agent/runner.h"
#include "base/build_info.h"
#include "config/config.h"
#include "platform/host.h"
#include "resend/resend.h"

namespace agent {

void runner::beat(const std::optional<base::Error>& scanError, std::string_view state) {
  if (configDir.empty()) return;
  base::Time t = now();
  status::Status s;
  s.At = t;
  s.State = std::string(state);
  s.Dir = dir;
  if (scanError) s.ScanError = scanError->Message();
  s.Version = std::string(base::BuildVersion());
  s.Interval = interval;
  s.PID = platform::ProcessId();
  s.Arriving = settling;
  std::erase_if(resends, [&](const auto& kv) { return t.Sub(kv.second.At) > std::chrono::hours(1); });
  s.Resends = resends;
  s.SignIn = signInState();
  if (s.SignIn == "expired" || s.SignIn == "revoked") {
    if (auto held = cred ? cred() : std::nullopt) s.SignInToken = held->Token;
  }
  s.Waiting = waitingCount();
  s.ErrorFindings = errorFindings;
  if (auto st = status::Write(config::ServiceDir(configDir), s); !st)
    *err << fmt::format("could not write status for the window: {}\n", st.error().Message());
}

int runner::waitingCount() const {
  if (!q) return 0;
  int n = 0;
  for (const queue::Entry& e : q->Entries())
    if (!e.Done()) ++n;
  return n;
}

std::pair<bool, bool> runner::everythingSent() {
  if (!unspooled.empty() || settling > 0) return {false, unspooled.empty()};
  if (!configDir.empty() && !resend::Pending(configDir).empty()) return {false, true};
  if (spool && !spool->Digests().empty()) return {false, true};
  if (waitingCount() > 0) return {false, true};
  auto sets = scanner.Scan();
  if (!sets) return {false, true};
  for (const ems::Set& set : *sets) {
    if (!set.Ready()) return {false, true};
    if (set.SettledAt.After(lastScan)) return {false, true};
  }
  return {true, true};
}

}  // namespace agent
