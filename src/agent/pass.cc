// One pass of the service under the work gate: native documents first (they
// take precedence over EMS sets of the same estimate), then the kept
// documents, the scan of the export folder, resend requests, every ready set
// that no native document covers, and the heartbeat.
#include <algorithm>

#include <fmt/format.h>

#include "agent/native_docs.h"
#include "agent/resends.h"
#include "agent/runner.h"
#include "agent/spool_flush.h"

namespace agent {
namespace {

// States of a set whose files are still being written.
bool settlingState(const ems::State& s) {
  return s == ems::kLocked || s == ems::kUnstable || s == ems::kIncomplete || s == ems::kNoEnvelope;
}

constexpr int kFreshSightings = 10;

const std::string& stemOf(const ems::Set& s) { return s.Stem; }
const std::string& stemOf(const std::string& s) { return s; }

}  // namespace

int runner::pass() {
  if (stopping()) return 0;
  if (ctx) {
    if (!work->Lock(*ctx)) return 0;
  } else {
    work->Lock();
  }
  std::vector<std::string> taken;
  struct passEnd {
    runner& r;
    std::vector<std::string>& taken;
    ~passEnd() {
      settleReplaced(r);
      reportResends(r, taken);
      r.writer.reset();
      r.work->Unlock();
    }
  } end{*this, taken};

  // Said once: the entry is due from now on.
  for (const queue::Entry& e : q->BoundWaits())
    *err << fmt::format(
        "{}: its next attempt had been set further ahead than any wait the agent sets (by a clock that ran "
        "ahead); it is due now\n",
        e.Stem);
  // One look at the export folder serves the native documents and the scan.
  lastScan = now();
  const auto listing = scanner.List();
  int count = passNative(*this, listing);
  deliveredIndex delivered = deliveredNative(q->Entries());
  count += flushSpool(*this, delivered);

  std::vector<ems::Set> sets;
  std::optional<base::Error> scanError;
  scannedIDs.clear();
  if (listing) {
    sets = scanner.Scan(*listing);
    hashes.Keep(sets);
    std::erase_if(errorFindings, [&](const auto& kv) {
      return !std::binary_search(sets.begin(), sets.end(), kv.first,
                                 [](const auto& a, const auto& b) { return stemOf(a) < stemOf(b); });
    });
    for (const ems::Set& set : sets)
      for (std::string& id : setIDs(set)) scannedIDs.push_back(std::move(id));
  } else {
    scanError = listing.error();
  }

  takenResends asked = takeResends(*this, sets, scanError, delivered);
  taken = asked.stems;
  if (asked.native) {
    auto kept = nativeDocs;
    count += passNative(*this, listing);
    for (auto& [id, docs] : kept) {
      auto& merged = nativeDocs[id];
      merged.insert(merged.end(), docs.begin(), docs.end());
    }
  }

  settling = 0;
  settlingFresh = 0;
  std::map<std::string, int> seen;
  for (const ems::Set& set : sets) {
    if (!settlingState(set.State)) continue;
    ++settling;
    int n = settlingSeen[set.Stem] + 1;
    seen[set.Stem] = n;
    if (n <= kFreshSightings) ++settlingFresh;
  }
  settlingSeen = std::move(seen);

  scanErr = scanError;
  if (scanError) {
    beat(scanErr);
    *err << fmt::format("scan: {}\n", scanError->Message());
    return count;
  }

  for (const ems::Set& set : sets) {
    if (!set.Ready()) continue;
    int64_t s = setSupplement(set);
    std::vector<std::string> ids = setIDs(set);
    if (folderHas(*this, s, folderShipped, ids) || folderHas(*this, s, folderPending, ids) ||
        covers(delivered, s, ids))
      continue;
    if (stopping()) break;
    if (handle(set)) ++count;
  }
  // Written once the sets are handled, so that what this pass converted
  // and holds counts as waiting now, not a pass later.
  beat(scanErr);
  return count;
}

}  // namespace agent
