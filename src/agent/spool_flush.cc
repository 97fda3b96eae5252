#include "agent/spool_flush.h"

#include <fmt/format.h>

#include "agent/delivery_policy.h"
#include "base/build_info.h"

namespace agent {
namespace {

// The vendor's own document of this estimate, of that or a later supplement,
// was delivered or is shipped in the folder: the conversion is not needed.
bool coveredByNative(const runner& r, const deliveredIndex& delivered, const queue::Entry& e,
                     const std::vector<std::string>& ids) {
  return folderHas(r, e.Supplement, folderShipped, ids) || covers(delivered, e.Supplement, ids);
}

bool halted(const runner& r) { return r.stopping() || r.open.load(); }

// Memory-held documents: each goes into the spool as soon as it takes it, or
// is delivered from memory when it does not.
int flushMemory(runner& r, const deliveredIndex& delivered) {
  int shipped = 0;
  std::vector<std::string> keys;
  keys.reserve(r.unspooled.size());
  for (const auto& [key, bytes] : r.unspooled) keys.push_back(key);
  for (const std::string& key : keys) {
    if (halted(r)) break;
    auto held = r.unspooled.find(key);
    if (held == r.unspooled.end()) continue;
    auto entry = r.q->Lookup(key);
    if (!entry || entry->Done()) {
      r.release(key);
      continue;
    }
    // A copy: release below frees the held bytes.
    const std::string bytes = held->second;
    const bool native = entry->Vendor == kNativeVendor;
    if (!native) {
      std::vector<std::string> ids{entry->Stem, estimateOf(r, key, [&] { return bytes; }, *entry)};
      if (coveredByNative(r, delivered, *entry, ids)) {
        r.q->Advance(key, queue::kSuperseded);
        r.release(key);
        continue;
      }
      if (folderHas(r, entry->Supplement, folderPending, ids)) continue;
    }
    if (r.spool && r.spoolWrite(key, bytes)) {
      r.release(key);
      continue;
    }
    if (r.q->Ready(key) && deliverDoc(r, key, entry->Stem + ".xml", entry->Stem, bytes)) ++shipped;
  }
  return shipped;
}

int flushSpooled(runner& r, const deliveredIndex& delivered) {
  int shipped = 0;
  for (const std::string& key : r.spool->Digests()) {
    if (halted(r)) break;
    auto entry = r.q->Lookup(key);
    if (entry && (entry->State == queue::kShipped || entry->State == queue::kSuperseded)) {
      r.unspool(key);
      continue;
    }
    if (entry && entry->State == queue::kQuarantined) continue;
    if (!entry) {
      // The journal lost it (it was unreadable and started afresh): take the
      // document up again under a name that shows where it came from.
      r.q->Note(key, "spooled-" + key.substr(0, 8), "spool", 0, base::BuildVersion());
      r.noted();
      entry = r.q->Lookup(key);
      if (!entry) continue;
    }
    std::optional<std::string> bytes;
    bool fetched = false;
    auto read = [&]() -> std::string {
      if (!fetched) bytes = r.spooledCopy(key, entry->Stem);
      fetched = true;
      return bytes.value_or("");
    };
    if (entry->Vendor != kNativeVendor) {
      std::vector<std::string> ids{entry->Stem, estimateOf(r, key, read, *entry)};
      if (coveredByNative(r, delivered, *entry, ids)) {
        r.q->Advance(key, queue::kSuperseded);
        r.unspool(key);
        *r.out << fmt::format("{}  {}  set aside; the vendor's own document was sent instead\n",
                              r.timeOfDay(), entry->Stem);
        continue;
      }
      if (folderHas(r, entry->Supplement, folderPending, ids)) continue;
    }
    if (!r.q->Ready(key)) continue;
    read();
    if (!bytes) continue;
    if (deliverDoc(r, key, entry->Stem + ".xml", entry->Stem, *bytes)) ++shipped;
  }
  return shipped;
}

}  // namespace

int flushSpool(runner& r, const deliveredIndex& delivered) {
  if (!r.backend) return 0;
  int shipped = flushMemory(r, delivered);
  if (r.spool) shipped += flushSpooled(r, delivered);
  return shipped;
}

int pruneFinished(runner& r, const base::Time& cutoff) {
  const std::set<std::string> inFolder = r.keysInFolder();
  auto stale = [&](const std::string& key) {
    if (inFolder.contains(key)) return false;
    auto e = r.q->Lookup(key);
    return e && e->Done() && e->Changed.Before(cutoff);
  };
  // The copies go first: one left without its entry would be taken up
  // again as a document the journal lost.
  std::vector<std::string> release;
  for (const auto& [key, bytes] : r.unspooled)
    if (stale(key)) release.push_back(key);
  for (const std::string& key : release) r.release(key);
  if (r.spool) {
    for (const std::string& key : r.spool->Digests())
      if (stale(key)) r.unspool(key);
  }
  return r.q->PruneBefore(cutoff, [&](std::string_view key) { return inFolder.contains(std::string(key)); });
}

}  // namespace agent
