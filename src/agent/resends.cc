#include "agent/resends.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "agent/newest_export.h"
#include "base/path.h"
#include "base/text.h"
#include "ems/snapshot.h"
#include "ems/transaction.h"
#include "resend/resend.h"
#include "status/status.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

const std::string kOnItsWay = "on its way";
const std::string kSentAgain = "sent again";
// A resend whose document the backend held already, byte for byte: the
// pre-check found it, so nothing went out again.
const std::string kAlreadyHeld = "the backend already holds this exact document, so nothing new was delivered";

// How long an outcome is worth showing, and how long a request waits for an
// export that is still being written.
constexpr base::Duration kOutcomeLife = 1h;
constexpr base::Duration kWaitForExport = 1h;

const std::string kReplaced =
    "not sent: a newer export of this estimate was sent or is on its way, and the backend keeps the newest";
const std::string kCannotScan = "can't read the export folder right now; will try again";
const std::string kNativeGone =
    "the estimating system's own BMS for it was sent and is no longer in the export folder; export the BMS "
    "again from the estimating system to send it again";
const std::string kStillWriting = "waiting for the export to finish being written";
const std::string kNeverFinished = "the export never finished being written; export it again";
const std::string kNothingLeft =
    "nothing was sent: it left the export folder before it could be sent again and no copy of it is kept; "
    "export it again from the estimating system";
const std::string kNoSet =
    "not in the export folder any more, so there is nothing to convert it from; anything still waiting to be "
    "sent is kept";

const std::string kNeverSeen =
    "there is no record of this estimate and no export of it in the export folder, so there is nothing to send; "
    "check the estimate number, or export it from the estimating system";

std::string cannotRead(const base::Error& err) {
  return "could not read the export (" + err.Message() + "); anything waiting to be sent is kept";
}

std::chrono::system_clock::time_point wallNow(runner& r) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(base::Duration(r.clock->NowUnixNanos())));
}

bool namesEstimate(const ems::Set& set, const std::string& stem) {
  for (const std::string& id : setIDs(set))
    if (base::EqualFold(id, stem)) return true;
  return false;
}

// A fresh conversion of the set is about to be made: once the set is read
// anew, finished entries of the estimate are forgotten so it is handled
// again, and unfinished ones of other content wait to be replaced by it.
void clearForResend(runner& r, const ems::Set& set, const std::string& newKey, const std::string& stem) {
  runner::resendRead& read = r.readAgain[newKey];
  read = {stem, {}, true};
  // The set's own entry goes too, whatever it is named: one taken up from
  // the spool keeps a placeholder name until the set is handled again.
  // One still waiting is released at once; either way the set is converted
  // anew rather than a kept copy sent again.
  if (auto own = r.q->Lookup(newKey); own && own->Done())
    read.forget.push_back(newKey);
  else if (own)
    r.q->Restart(newKey, "");
  r.afresh.insert(newKey);
  std::vector<std::string>& older = r.replacing[newKey];
  for (const queue::Entry& e : r.q->Entries()) {
    if (e.Vendor == kNativeVendor || !base::EqualFold(e.Stem, set.Stem) || e.Hash == newKey) continue;
    if (e.Done()) {
      read.forget.push_back(e.Hash);
    } else if (std::find(older.begin(), older.end(), e.Hash) == older.end()) {
      older.push_back(e.Hash);
    }
  }
  if (older.empty()) r.replacing.erase(newKey);
}

// The key of the set a request of stem already waits for, if any.
std::optional<std::string> resendUnderWay(const runner& r, const std::string& stem) {
  for (const auto& [key, read] : r.readAgain)
    if (read.asked && read.stem == stem) return key;
  return std::nullopt;
}

}  // namespace

void noteResend(runner& r, const std::string& stem, const std::string& result) {
  status::Resend& rec = r.resends[stem];
  rec.Result = result;
  rec.At = r.now();
}

void resendAs(runner& r, const std::string& stem, const std::vector<std::string>& ids) {
  auto it = r.resends.find(stem);
  if (it == r.resends.end()) {
    r.resends[stem] = status::Resend{kOnItsWay, r.now(), ids};
    return;
  }
  it->second.IDs = ids;
}

takenResends takeResends(runner& r, const std::vector<ems::Set>& sets, const std::optional<base::Error>& scanErr,
                         const deliveredIndex& delivered) {
  takenResends taken;
  if (r.configDir.empty()) return taken;
  const auto now = wallNow(r);
  for (const resend::Request& req : resend::Pending(r.configDir)) {
    const std::string stem = base::ToUpper(req.Stem);
    if (scanErr) {
      noteResend(r, stem, kCannotScan);
      continue;
    }
    const ems::Set* set = nullptr;
    for (const ems::Set& s : sets)
      if (namesEstimate(s, stem)) set = &s;
    if (auto underWay = resendUnderWay(r, stem)) {
      // Taken already: it waits for its set to be read anew, unless the set
      // left first. Then nothing goes out, the journal keeps what it held of
      // the estimate, and a set exported again as it was is still sent. A
      // set written again meanwhile is taken up as it is now.
      if (set && r.knownKey(*set) == *underWay) continue;
      if (set) {
        r.readAgain.erase(*underWay);
      } else {
        r.readAgain[*underWay].asked = false;
        req.Done();
        noteResend(r, stem, kNothingLeft);
        *r.out << fmt::format("{}: {}\n", stem, kNothingLeft);
        continue;
      }
    }
    std::vector<std::string> ids = set ? setIDs(*set) : std::vector<std::string>{stem};
    const int64_t supplement = set ? setSupplement(*set) : 0;
    const bool inFolder =
        folderHas(r, supplement, folderShipped, ids) || folderHas(r, supplement, folderPending, ids);
    const bool sent = covers(delivered, supplement, ids);

    if (sent && !inFolder) {
      req.Done();
      noteResend(r, stem, kNativeGone);
    } else if (inFolder && (!set || set->Ready())) {
      for (const std::string& id : ids) r.q->ReopenStem(id);
      resendAs(r, stem, ids);
      req.Done();
      taken.stems.push_back(stem);
      taken.native = true;
      *r.out << fmt::format("{}: sending the estimating system's own BMS again, as asked from the window\n", stem);
    } else if (set && !set->Ready()) {
      if (req.Age(now) >= kWaitForExport) {
        req.Done();
        noteResend(r, stem, kNeverFinished);
      } else {
        noteResend(r, stem, kStillWriting);
      }
    } else if (set) {
      std::optional<std::string> key = r.knownKey(*set);
      if (!key) {
        auto tx = ems::Read(*set, true, nullptr, r.scanner.Disk());
        if (!tx && tx.error().Is(ems::ErrChanged)) {
          // Written again since the scan: the request waits for it to settle.
          noteResend(r, stem, kStillWriting);
          continue;
        }
        if (!tx) {
          req.Done();
          noteResend(r, stem, cannotRead(tx.error()));
          continue;
        }
        r.learnKey(*set, tx->ContentHash);
        key = tx->ContentHash;
      }
      // The request stays until the set is read anew, so that a stop or a
      // kill before then leaves it to the next run.
      clearForResend(r, *set, *key, stem);
      resendAs(r, stem, {});
      taken.stems.push_back(stem);
      *r.out << fmt::format("{}: sending again, as asked from the window\n", stem);
    } else {
      req.Done();
      // Without a set and without an entry it was never here, or so long
      // ago that the journal forgot it: nothing says it left.
      noteResend(r, stem, r.q->OfEstimate({stem}).empty() ? kNeverSeen : kNoSet);
    }
  }
  return taken;
}

namespace {

// The outcome the journal gives, or none when it holds no entry of the
// estimate: entries a resend waiting for its set will forget say nothing,
// nor, when since is given, entries unchanged since then.
std::optional<std::string> journalOutcome(runner& r, const std::string& stem, const base::Time& since = {}) {
  std::set<std::string> forgotten;
  for (const auto& [key, read] : r.readAgain) forgotten.insert(read.forget.begin(), read.forget.end());
  std::set<std::string> keys{base::ToUpper(stem)};
  if (auto it = r.resends.find(stem); it != r.resends.end())
    for (const std::string& id : it->second.IDs) keys.insert(base::ToUpper(id));
  const std::vector<queue::Entry> entries = r.q->Entries();
  for (const queue::Entry& e : entries)
    if (!e.Estimate.empty() && base::EqualFold(e.Stem, stem)) keys.insert(base::ToUpper(e.Estimate));
  // A document retired for a newer export decides nothing while the
  // estimate has another entry: that one, or what replaced it, tells.
  bool replaced = false;
  for (const queue::Entry& e : entries) {
    if (!keys.contains(base::ToUpper(e.Stem)) || forgotten.contains(e.Hash)) continue;
    if (!since.IsZero() && e.Changed.Before(since)) continue;
    if (e.State == queue::kSuperseded) {
      replaced = true;
      continue;
    }
    if (e.State == queue::kShipped) return r.heldAlready.contains(e.Hash) ? kAlreadyHeld : kSentAgain;
    if (e.State == queue::kQuarantined) return "held: " + e.LastError;
    return kOnItsWay;
  }
  if (replaced) return kReplaced;
  return std::nullopt;
}

// A resend forgets the estimate's delivered entries, so until its set is
// converted anew the journal knows nothing of it, and a document kept in the
// spool or in memory always has an entry. Without an entry, then, only the
// set can still send it: when the last scan of this run worked and saw no
// set of it, nothing will go out.
bool nothingLeft(const runner& r, const std::string& stem) {
  if (r.lastScan.IsZero() || r.scanErr) return false;
  for (const std::string& id : r.scannedIDs)
    if (base::EqualFold(id, stem)) return false;
  return true;
}

std::string outcomeNow(runner& r, const std::string& stem, const base::Time& since = {}) {
  if (auto outcome = journalOutcome(r, stem, since)) return *outcome;
  return nothingLeft(r, stem) ? kNothingLeft : kOnItsWay;
}

}  // namespace

std::string resendOutcome(runner& r, const std::string& stem) { return journalOutcome(r, stem).value_or(kOnItsWay); }

void reportResends(runner& r, const std::vector<std::string>& stems) {
  for (const std::string& stem : stems) {
    std::string outcome = outcomeNow(r, stem);
    noteResend(r, stem, outcome);
    *r.out << fmt::format("{}: {}\n", stem, outcome);
  }
  bool changed = false;
  for (auto& [stem, rec] : r.resends) {
    // One that found nothing left follows a set exported again too: what
    // the journal held of the estimate before then tells nothing new.
    if (rec.Result != kOnItsWay && rec.Result != kNothingLeft) continue;
    std::string outcome = outcomeNow(r, stem, rec.Result == kNothingLeft ? rec.At : base::Time());
    if (outcome == rec.Result) continue;
    rec.Result = outcome;
    rec.At = r.now();
    changed = true;
    *r.out << fmt::format("{}: {}\n", stem, outcome);
  }
  if (!stems.empty() || changed) r.beat(r.scanErr);
}

void restoreResends(runner& r, const std::string& configDir) {
  if (configDir.empty()) return;
  auto beat = status::Read(base::filepath::Join(configDir, "service"));
  if (!beat) return;
  const base::Time now = r.now();
  for (const auto& [stem, rec] : beat->Resends)
    if (now.Sub(rec.At) < kOutcomeLife) r.resends[stem] = rec;
}

std::optional<std::string> forgetForResend(runner& r, const std::string& key) {
  auto it = r.readAgain.find(key);
  if (it == r.readAgain.end()) return std::nullopt;
  for (const std::string& k : it->second.forget) r.q->Forget(k);
  std::optional<std::string> stem;
  if (it->second.asked) stem = it->second.stem;
  r.readAgain.erase(it);
  return stem;
}

void finishResend(runner& r, const std::string& stem) {
  for (const resend::Request& req : resend::Pending(r.configDir))
    if (base::ToUpper(req.Stem) == stem) req.Done();
}

void settleReplaced(runner& r) {
  for (auto it = r.replacing.begin(); it != r.replacing.end();) {
    const std::string& newKey = it->first;
    auto e = r.q->Lookup(newKey);
    const bool safe = (e && e->State == queue::kShipped) || (r.spool && r.spool->Has(newKey));
    if (safe) {
      for (const std::string& old : it->second) {
        auto prior = r.q->Lookup(old);
        // One delivered or given up meanwhile keeps what it became.
        if (prior && prior->Done()) continue;
        retire(r, old);
      }
      it = r.replacing.erase(it);
    } else if (e && (e->State == queue::kQuarantined || e->State == queue::kSuperseded)) {
      it = r.replacing.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace agent
