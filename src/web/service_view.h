// The service's work as the panel shows it: the journal "journal.json" and
// the heartbeat "status.json" of the service dir, read afresh for every
// reply and never changed, moved or created. A missing or unreadable file is
// simply left out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/gotime.h"
#include "queue/queue.h"
#include "web/state.h"

namespace web {

// What the page and the window's icon show about signing in.
struct SignInNeed {
  std::string Need;     // empty, "needed", "expired" or "revoked"
  int64_t Waiting = 0;  // estimates the live service holds for lack of a sign-in
};

// What keeps estimates from going out now (Server::SendingNow).
struct Sending {
  // Why nothing is sent at all: empty while the service is at work,
  // "starting" while a window that started less than a minute ago has seen
  // no heartbeat yet, "stopped" when the heartbeat is missing after that or
  // stale, "no folder" while the service waits for an export folder,
  // "unreadable" when it cannot read its folder.
  std::string Blocker;
  bool Unreachable = false;  // estimates wait for the backend: the journal's last try of one failed
  int64_t Held = 0;          // estimates held for a person
  std::string ScanError;     // the live service's own words on its folder, for the log
};

// The journal's view, by upper-cased stem, and how many of those estimates
// were delivered today (local time).
struct Deliveries {
  std::map<std::string, Delivery> ByStem;
  int64_t DeliveredToday = 0;
};

// The one rule of every count the page shows: an estimate is delivered
// once the backend holds it, be it our document or the vendor's own.
bool delivered(const std::string& state);

// The label, error and retry text of one journal entry at now.
Delivery deliveryOf(const queue::Entry& e, const base::Time& now);
// The journal of the configuration directory's service dir; none when there
// is no directory or the journal is missing or does not decode.
std::optional<Deliveries> deliveries(const std::string& configDir, const base::Time& now);
// Entries held for a person first, then failed ones, then the rest; newest
// first within each, then by stem; at most 200 rows.
std::vector<JobView> jobs(const std::map<std::string, Delivery>& byStem);

}  // namespace web
