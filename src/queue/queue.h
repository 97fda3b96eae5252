// The delivery journal: one Entry per journal key (the content hash of an
// estimate's set) recording where its document stands on the way to the
// backend, how often delivery failed and when it may be tried again. The
// service keeps one Queue for its run and saves it after each pass; the
// file survives restarts, and an unreadable file is moved aside, never
// overwritten. One lock guards everything, a whole Save included; callers
// get copies of entries, which the journal itself keeps packed
// (queue/entry_table.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/gotime.h"
#include "queue/entry.h"
#include "queue/entry_table.h"

namespace queue {

class Queue {
 public:
  // Writes the file when anything changed since the last successful save:
  // entries oldest first, one-space indentation, flushed to disk, renamed
  // over the old file, folder flushed. On failure nothing is lost: the next
  // Save tries again.
  base::Outcome Save();

  // A copy of the entry, or none.
  std::optional<Entry> Lookup(std::string_view key) const;
  bool Shipped(std::string_view key) const;
  // May the key be attempted now (no entry, or not finished and past its wait).
  bool Ready(std::string_view key) const;
  // Failed entries whose next attempt lies further ahead than any wait the
  // journal sets (kLongestWait: a clock running ahead wrote it) are made
  // due now; gives them as they were, so the caller can say so once.
  std::vector<Entry> BoundWaits();
  // Creates the entry ("seen"), or updates stem and vendor of a known one.
  Entry Note(std::string_view key, std::string_view stem, std::string_view vendor, int supplement,
             std::string_view agentVersion);
  // The identity of a known entry as its set gives it now: stem, vendor and
  // supplement replaced where they differ ("changed" then set to now); the
  // state stays. An entry taken up from the spool without its set gets its
  // real name back this way.
  void Reidentify(std::string_view key, std::string_view stem, std::string_view vendor, int supplement);
  void Advance(std::string_view key, const State& state);
  // Records a failed attempt: "failed" (or "quarantined" when terminal) with
  // the varied backoff; err's text becomes lastError when given.
  void Fail(std::string_view key, const std::optional<base::Error>& err, bool terminal);
  // No new attempt before now + wait.
  void Defer(std::string_view key, base::Duration wait);
  // Native entries of the estimate (stem compared without case) start again.
  void ReopenStem(std::string_view stem);
  // The entry starts again from its set: "seen", no attempts and no wait,
  // with reason (may be empty) as its last error. Its spool digest stays,
  // since the spooled copy it names stays until a new one replaces it.
  void Restart(std::string_view key, std::string_view reason);
  // Records text as the entry's last error without counting an attempt or
  // changing its state; true when it differs from the one recorded, so a
  // caller tells a lasting problem once.
  bool Remark(std::string_view key, std::string_view text);
  // Records the digest of the document spooled under key; empty clears it.
  void SetSpoolDigest(std::string_view key, std::string_view digest);
  void Identify(std::string_view key, std::string_view estimate);
  void Describe(std::string_view key, std::string_view vehicle);
  void Forget(std::string_view key);
  // Copies of all entries, newest firstSeen first.
  std::vector<Entry> Entries() const;
  // Copies of the entries whose stem or estimate number is one of ids
  // (compared without regard to case; an empty id matches nothing), in no
  // fixed order. Only those entries are unpacked.
  std::vector<Entry> OfEstimate(const std::vector<std::string>& ids) const;
  std::map<State, int> Counts() const;
  // Removes finished entries changed more than age ago / before t, except
  // those whose key keep accepts.
  int Prune(base::Duration age);
  int PruneBefore(base::Time t, const std::function<bool(std::string_view key)>& keep = nullptr);

  const std::string& Path() const { return path_; }

 private:
  friend struct Opened Open(const std::string& path, base::Clock& clock);

  Queue(std::string path, base::Clock& clock) : path_(std::move(path)), clock_(clock) {}
  base::Time now() const;
  // Unpacks the entry of key, lets change alter it and packs it back when
  // change returns true (which also marks the journal changed); nothing
  // happens for a key without an entry.
  template <class Change>
  void update(std::string_view key, Change change);

  const std::string path_;
  base::Clock& clock_;
  mutable std::mutex mu_;
  entryTable entries_;   // guarded by mu_
  bool changed_ = false;  // guarded by mu_
};

// The journal at path, or an empty one when the file does not exist yet.
// A corrupt file is renamed to PATH.corrupt-YYYYMMDD-HHMMSS and the empty
// journal comes with an error that says so. Any other failure (the file
// cannot be read, or a corrupt one cannot be moved aside) gives no queue,
// so nothing can later overwrite a journal that was never read.
struct Opened {
  std::unique_ptr<Queue> queue;
  base::Outcome status;
};
Opened Open(const std::string& path, base::Clock& clock);

// The entries of a journal file's text, as Entries of a Queue opened on it
// would give them (one per key, newest firstSeen first), for readers that
// must leave the file alone: nothing is moved or written. Fails when the
// text does not decode.
base::Result<std::vector<Entry>> Decode(std::string_view text);

}  // namespace queue
