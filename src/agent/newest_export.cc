/*
 * Decides which of two journal entries of one estimate is the newer export and retires the older,
 * undelivered ones. retireReplaced works outward from a document just spooled or delivered.
 * retireIfReplaced works inward from a document that is about to wait or be sent. Both rely on
 * replaces for the order and on retire to drop every kept copy.
 */
#include "agent/newest_export.h"

#include <fmt/format.h>

#include "agent/native_docs.h"
#include "base/text.h"

namespace agent {
namespace {

std::vector<std::string> idsOf(const queue::Entry& e) { return {e.Stem, e.Estimate}; }

// Each ID of a is tried against each ID of b. Empty IDs never match, so {"AB1",""} and {"ab1","X"}
// match, but two entries sharing only an empty estimate number do not.
bool sameEstimate(const queue::Entry& a, const queue::Entry& b) {
  for (const std::string& x : idsOf(a))
    for (const std::string& y : idsOf(b))
      if (!x.empty() && base::EqualFold(x, y)) return true;
  return false;
}

// A newer export that counts: delivered, or kept on disk and still on its
// way (one held for a person counts only once it was spooled, when it
// already retired what it replaces).
bool safe(const runner& r, const queue::Entry& e) {
  // A delivered export counts whether or not it is done; one held only in memory and never spooled
  // does not count.
  if (e.State == queue::kShipped) return true;
  return !e.Done() && r.spool && r.spool->Has(e.Hash);
}

}  // namespace

bool replaces(const queue::Entry& later, const queue::Entry& older) {
  // One hash is one document, so an entry never replaces itself.
  if (later.Hash == older.Hash || !sameEstimate(later, older)) return false;
  if (later.Supplement != older.Supplement) return later.Supplement > older.Supplement;
  const bool laterNative = later.Vendor == kNativeVendor, olderNative = older.Vendor == kNativeVendor;
  if (laterNative != olderNative) return laterNative;
  // When both were first seen at the same moment, this is false both ways, so neither replaces the
  // other.
  return older.FirstSeen.Before(later.FirstSeen);
}

void retire(runner& r, const std::string& key) {
  auto e = r.q->Lookup(key);
  // Only a known entry is advanced, but the spool and memory copies are dropped for any key.
  if (e) r.q->Advance(key, queue::kSuperseded);
  r.unspool(key);
  r.release(key);
  if (e)
    *r.out << fmt::format("{}  {}  set aside; a newer export of this estimate replaces it\n", r.timeOfDay(), e->Stem);
}

void retireReplaced(runner& r, const std::string& key) {
  auto newer = r.q->Lookup(key);
  if (!newer) return;
  for (const queue::Entry& e : r.q->OfEstimate(idsOf(*newer)))
    if (!e.Done() && replaces(*newer, e)) retire(r, e.Hash);
}

bool retireIfReplaced(runner& r, const std::string& key) {
  auto doc = r.q->Lookup(key);
  if (!doc || doc->Done()) return false;
  for (const queue::Entry& e : r.q->OfEstimate(idsOf(*doc))) {
    if (replaces(e, *doc) && safe(r, e)) {
      retire(r, key);
      return true;
    }
  }
  return false;
}

}  // namespace agent
