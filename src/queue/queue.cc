/*
 * Holds the delivery journal in an entryTable guarded by mu_, and stores it as one JSON file. Open
 * loads the file and sets aside a damaged file or damaged entries. Each method then takes the lock
 * and finds an entry by key; changes go through update, which stores the changed copy and sets
 * changed_. Save writes the table only when changed_ is set. Fail, Defer and BoundWaits set when a
 * failed entry is due, and Ready reads that through dueOf.
 */
#include "queue/queue.h"

#include <algorithm>

#include "base/gofmt.h"
#include "base/json_fields.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/filesystem.h"
#include "queue/backoff.h"

namespace queue {

namespace {

// ReopenStem only touches entries whose vendor is exactly this word.
constexpr std::string_view kNative = "native";

// A zero wait writes no member, and a missing member leaves Wait at zero, so both cases read back
// the same.
void writeWait(base::JsonWriter& w, std::string_view key, const Entry& e) {
  if (e.Wait.nanos != 0) w.Key(key).Raw(EncodeDuration(e.Wait));
}

base::Outcome readWait(const base::JsonValue& v, Entry* e) { return ReadDuration(v, &e->Wait); }

const base::JsonFields<Entry>& entryFields() {
  using base::JsonField;
  using base::JsonOmit;
  // Built once on first use and shared by reads and writes. kEmpty members are left out when empty
  // or zero, while the four times are always written.
  static const base::JsonFields<Entry> table{
      JsonField("hash", &Entry::Hash),
      JsonField("stem", &Entry::Stem),
      JsonField("state", &Entry::State),
      JsonField("firstSeen", &Entry::FirstSeen),  // the zero time is written too
      JsonField("changed", &Entry::Changed),
      JsonField("attempts", &Entry::Attempts, JsonOmit::kEmpty),
      JsonField("not_before", &Entry::NotBefore),
      JsonField<Entry>("wait", writeWait, readWait),
      JsonField("vehicle", &Entry::Vehicle, JsonOmit::kEmpty),
      JsonField("estimate", &Entry::Estimate, JsonOmit::kEmpty),
      JsonField("lastError", &Entry::LastError, JsonOmit::kEmpty),
      JsonField("shippedAt", &Entry::ShippedAt),
      JsonField("agentVersion", &Entry::AgentVer, JsonOmit::kEmpty),
      JsonField("vendor", &Entry::Vendor, JsonOmit::kEmpty),
      JsonField("supplement", &Entry::Supplement, JsonOmit::kEmpty),
      JsonField("spoolDigest", &Entry::SpoolDigest, JsonOmit::kEmpty),
  };
  return table;
}

// The journal record. Entries are written from the table in the saved
// order and read into a list of their own; "entries" is null when there are
// none.
// An entry the file holds but that could not be read: what of it could
// be, and why.
struct droppedEntry {
  // Filled only as far as the entry's read got, so either may be empty.
  std::string stem, hash;
  base::Error cause;
};

// Serves both directions: Save sets table and order, and readJournal sets into and dropped.
struct journalRecord {
  int64_t version = 1;
  std::string written;
  const entryTable* table = nullptr;  // what Save writes,
  std::vector<size_t> order;          // in this order
  std::vector<Entry>* into = nullptr;  // where a read puts them,
  std::vector<droppedEntry>* dropped = nullptr;  // and the entries it could not
};

void writeEntries(base::JsonWriter& w, std::string_view key, const journalRecord& j) {
  w.Key(key);
  // An empty table writes "entries": null rather than an empty array.
  if (j.order.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (size_t i : j.order) entryFields().Write(w, j.table->get(i));
  w.EndArray();
}

base::Outcome readEntries(const base::JsonValue& v, journalRecord* j) {
  auto items = v.GetArray();
  if (!items) return base::Fail(items.error());
  j->into->reserve(items->size());
  // Each item is read into a fresh Entry. A failed one is skipped and, when dropped is given,
  // noted there with its error placed at item i of "entries".
  for (size_t i = 0; i < items->size(); i++) {
    Entry e;
    if (auto st = entryFields().Read((*items)[i], &e); !st) {
      // One entry's damage costs that entry alone: the others (held for
      // review, superseded) must not be taken up and sent again.
      if (j->dropped)
        j->dropped->push_back({e.Stem, e.Hash, base::JsonErrorAtMember(base::JsonErrorAtItem(st.error(), i), "entries")});
      continue;
    }
    j->into->push_back(std::move(e));
  }
  return {};
}

const base::JsonFields<journalRecord>& journalFields() {
  using base::JsonField;
  static const base::JsonFields<journalRecord> table{
      JsonField("version", &journalRecord::version),
      JsonField("written", &journalRecord::written),
      JsonField<journalRecord>("entries", writeEntries, readEntries),
  };
  return table;
}

base::Outcome readJournal(std::string_view text, std::vector<Entry>* entries,
                          std::vector<droppedEntry>* dropped = nullptr) {
  // Text that is not JSON, or a failure outside the entries, fails the whole read. A bad entry
  // alone does not.
  auto doc = base::ParseJson(text);
  if (!doc) return base::Fail(doc.error());
  journalRecord j{.into = entries, .dropped = dropped};
  return journalFields().Read(*doc, &j);
}

// "entry A1 (key ...) could not be read and was dropped", or for several
// "3 entries could not be read and were dropped (A1, B2, key ...)".
std::string droppedWords(const std::vector<droppedEntry>& dropped) {
  // Names an entry by stem and key, by whichever of the two was read, or as "without a name".
  auto name = [](const droppedEntry& d) {
    if (!d.stem.empty() && !d.hash.empty()) return d.stem + " (key " + d.hash + ")";
    if (!d.stem.empty()) return d.stem;
    if (!d.hash.empty()) return "key " + d.hash;
    return std::string("without a name");
  };
  if (dropped.size() == 1) return "entry " + name(dropped[0]) + " could not be read and was dropped";
  std::string names;
  for (const droppedEntry& d : dropped) names += (names.empty() ? "" : ", ") + name(d);
  return std::to_string(dropped.size()) + " entries could not be read and were dropped (" + names + ")";
}

// Newest firstSeen first; equal times keep their order.
void newestFirst(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return b.FirstSeen < a.FirstSeen; });
}

}  // namespace

// Outcomes depend on the file. A missing file gives an empty queue and no error, while any other
// read failure gives no queue. A journal that cannot be read is moved aside, and an empty queue is
// returned with the error. Dropped entries give the kept queue with an error naming them. If the
// move fails in either case, no queue is returned, so no Save can write over the only copy.
Opened Open(const std::string& path, base::Clock& clock) {
  std::unique_ptr<Queue> q(new Queue(path, clock));
  // A backup or scanner holding the journal for a moment must not keep the
  // service from starting.
  auto data = platform::RealFileSystem().ReadFile(path, {.waitWhileHeld = true});
  if (!data) {
    if (base::IsNotExist(data.error())) return {std::move(q), {}};
    return {nullptr, base::Fail(base::Wrap(data.error(), "queue " + path))};
  }
  std::vector<Entry> entries;
  std::vector<droppedEntry> dropped;
  if (auto st = readJournal(*data, &entries, &dropped); !st) {
    // The aside name adds the local time to the second, year first.
    const std::string aside = path + ".corrupt-" + q->now().Format("20060102-150405");
    if (auto mv = platform::RealFileSystem().Rename(path, aside); !mv)
      return {nullptr, base::Fail(base::WrapAs(st.error(), "queue " + path + " is unreadable: " +
                                                              st.error().Message()))};
    return {std::move(q),
            base::Fail(base::WrapAs(st.error(), "queue " + path + " was unreadable and has been moved to " +
                                                    base::filepath::Base(aside) +
                                                    "; starting empty, so anything not yet acked will be "
                                                    "sent again: " +
                                                    st.error().Message()))};
  }
  // An entry without a key could never be looked up, so it is left out here without being
  // reported.
  std::erase_if(entries, [](const Entry& e) { return e.Hash.empty(); });
  q->entries_.assign(entries);  // a later duplicate wins
  if (dropped.empty()) return {std::move(q), {}};
  // The file as it was stays beside the journal, which the next save
  // writes without the dropped entries.
  const std::string aside = path + ".corrupt-" + q->now().Format("20060102-150405");
  std::string causes;
  for (const droppedEntry& d : dropped) causes += (causes.empty() ? "" : "; ") + d.cause.Message();
  if (auto mv = platform::RealFileSystem().Rename(path, aside); !mv)
    return {nullptr, base::Fail("queue " + path + " is unreadable: " + causes)};
  // Marked changed so the next Save writes the journal without the dropped entries, even if
  // nothing else changes.
  q->changed_ = true;
  return {std::move(q), base::Fail("queue " + path + ": " + droppedWords(dropped) +
                                   "; the other entries are kept, and the file as it was is kept as " +
                                   base::filepath::Base(aside) + ": " + causes)};
}

// Reads journal text without a Queue. Bad entries are skipped without report and keyless ones are
// left out. Duplicate keys are resolved in a map, and the result is listed newest first; equal
// times keep the map's key order.
base::Result<std::vector<Entry>> Decode(std::string_view text) {
  std::vector<Entry> read;
  if (auto st = readJournal(text, &read); !st) return base::Fail(st.error());
  std::map<std::string, Entry, std::less<>> byKey;
  for (Entry& e : read)
    if (!e.Hash.empty()) byKey[e.Hash] = std::move(e);  // a later duplicate wins, as in Open
  std::vector<Entry> out;
  out.reserve(byKey.size());
  for (auto& [key, e] : byKey) out.push_back(std::move(e));
  newestFirst(out);
  return out;
}

// Every stamp the queue writes comes from clock_, in the local zone.
base::Time Queue::now() const { return base::Time::FromUnixNano(clock_.NowUnixNanos()).Local(); }

// Runs change on a copy of key's entry, and stores it and sets changed_ only when change returns
// true. An absent key does nothing. The caller must hold mu_.
template <class Change>
void Queue::update(std::string_view key, Change change) {
  auto i = entries_.find(key);
  if (!i) return;
  Entry e = entries_.get(*i);
  if (!change(e)) return;
  entries_.set(*i, e);
  changed_ = true;
}

base::Outcome Queue::Save() {
  std::lock_guard lock(mu_);
  if (!changed_) return {};
  // Oldest firstSeen first, equal times by key.
  std::vector<size_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stored instants are absolute, so they are compared without their zones. Equal times fall back
  // to key order, which keeps the file's order fixed.
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    const entryTable::record &x = entries_.at(a), &y = entries_.at(b);
    if (x.firstSeen.sec != y.firstSeen.sec) return x.firstSeen.sec < y.firstSeen.sec;
    if (x.firstSeen.nsec != y.firstSeen.nsec) return x.firstSeen.nsec < y.firstSeen.nsec;
    return entries_.keyBefore(x, y);
  });

  base::JsonWriter w(" ");
  journalFields().Write(w, {.written = now().FormatRFC3339(), .table = &entries_, .order = std::move(order)});

  if (auto st = platform::RealFileSystem().MkdirAll(base::filepath::Dir(path_), 0755); !st) return st;
  // The lock is held from writing until changed_ is cleared, so no change can land in between. A
  // failed step leaves changed_ set, so the next Save tries again.
  if (auto st = platform::RealFileSystem().ReplaceFile(path_, w.str(), {.mode = 0600, .sync = true, .syncDir = true}); !st)
    return st;
  changed_ = false;
  return {};
}

std::optional<Entry> Queue::Lookup(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto i = entries_.find(key);
  if (!i) return std::nullopt;
  return entries_.get(*i);
}

bool Queue::Shipped(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto i = entries_.find(key);
  // Reads the state word from the record without unpacking the entry.
  return i && entries_.word(entries_.at(*i).state) == kShipped;
}

namespace {

// When a failed entry may be tried again.
base::Time dueOf(const Entry& e) {
  // An explicit NotBefore wins. Otherwise the due time is Changed plus the stored Wait, or plus
  // the unvaried backoff when no wait is stored; for example, Attempts 3 with Wait 0 gives Changed
  // + 2m.
  if (!e.NotBefore.IsZero()) return e.NotBefore;
  return e.Changed.Add(e.Wait.nanos > 0 ? e.Wait.D() : RetryAfter(e.Attempts));
}

// A next attempt further ahead than any wait is set: a clock that ran ahead
// wrote it, and it is due now rather than when that clock said.
bool aheadOfClock(const Entry& e, const base::Time& now) {
  // Only failed entries count. One due 40 minutes ahead passes the 18-minute bound; one due 10
  // minutes ahead does not.
  return e.State == kFailed && dueOf(e).Sub(now) > kLongestWait;
}

}  // namespace

bool Queue::Ready(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto i = entries_.find(key);
  // A key with no entry is ready, and a finished entry never is. Seen and converted entries are
  // ready at once. Only a failed entry waits for its due time, and not at all when that time is
  // ahead of the clock.
  if (!i) return true;
  const Entry e = entries_.get(*i);
  if (e.Done()) return false;
  if (e.State != kFailed) return true;
  const base::Time t = now();
  // !(t < due) means t >= due, so an entry is ready at exactly its due time.
  return aheadOfClock(e, t) || !(t < dueOf(e));
}

// Makes each failed entry that is due too far ahead due now, by setting NotBefore to the current
// time. It returns those entries as they were before the change.
std::vector<Entry> Queue::BoundWaits() {
  std::lock_guard lock(mu_);
  const base::Time t = now();
  std::vector<Entry> moved;
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry e = entries_.get(i);
    if (!aheadOfClock(e, t)) continue;
    moved.push_back(e);
    e.NotBefore = t;
    entries_.set(i, e);
    changed_ = true;
  }
  return moved;
}

Entry Queue::Note(std::string_view key, std::string_view stem, std::string_view vendor, int supplement,
                  std::string_view agentVersion) {
  std::lock_guard lock(mu_);
  // For a known key only stem and vendor are updated, and Changed only when one of them differs;
  // supplement and agent version stay. The stored entry is returned either way.
  if (auto i = entries_.find(key)) {
    Entry e = entries_.get(*i);
    if (e.Stem != stem || e.Vendor != vendor) {
      e.Stem = stem;
      e.Vendor = vendor;
      e.Changed = now();
      entries_.set(*i, e);
      changed_ = true;
    }
    return e;
  }
  Entry e;
  e.Hash = key;
  e.Stem = stem;
  e.State = kSeen;
  e.FirstSeen = e.Changed = now();
  e.Vendor = vendor;
  e.Supplement = supplement;
  e.AgentVer = agentVersion;
  entries_.insert(e);
  changed_ = true;
  return e;
}

void Queue::Reidentify(std::string_view key, std::string_view stem, std::string_view vendor, int supplement) {
  std::lock_guard lock(mu_);
  update(key, [&](Entry& e) {
    // Also updates the supplement, which Note leaves alone for a known key.
    if (e.Stem == stem && e.Vendor == vendor && e.Supplement == supplement) return false;
    e.Stem = stem;
    e.Vendor = vendor;
    e.Supplement = supplement;
    e.Changed = now();
    return true;
  });
}

void Queue::Advance(std::string_view key, const State& state) {
  std::lock_guard lock(mu_);
  update(key, [&](Entry& e) {
    // Clears LastError. For shipped, ShippedAt is set to the same instant as Changed. Attempts and
    // the waits are left as they were.
    e.State = state;
    e.Changed = now();
    e.LastError.clear();
    if (state == kShipped) e.ShippedAt = e.Changed;
    return true;
  });
}

void Queue::Fail(std::string_view key, const std::optional<base::Error>& err, bool terminal) {
  std::lock_guard lock(mu_);
  update(key, [&](Entry& e) {
    // Attempts rises first, so the first failure waits RetryAfter(1) = 30s, varied into [24s,
    // 36s). NotBefore is cleared so dueOf uses this wait, timed from the new Changed. Without err
    // the previous LastError stays. A terminal failure quarantines the entry, which is a finished
    // state.
    e.Attempts++;
    e.NotBefore = base::Time();
    e.Wait = Duration::Of(Jitter(RetryAfter(e.Attempts)));
    e.Changed = now();
    if (err) e.LastError = err->Message();
    e.State = terminal ? kQuarantined : kFailed;
    return true;
  });
}

void Queue::Defer(std::string_view key, base::Duration wait) {
  std::lock_guard lock(mu_);
  update(key, [&](Entry& e) {
    // Only NotBefore moves; Changed stays, and dueOf prefers NotBefore over any wait.
    e.NotBefore = now().Add(wait);
    return true;
  });
}

void Queue::ReopenStem(std::string_view stem) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const entryTable::record& r = entries_.at(i);
    // Filters on the record's words and texts before unpacking. Stems match regardless of case,
    // and matching entries of every state are reopened, shipped ones included.
    if (entries_.word(r.vendor) != kNative || !base::EqualFold(entries_.str(r.stem), stem)) continue;
    Entry e = entries_.get(i);
    e.State = kSeen;
    e.Changed = now();
    e.Attempts = 0;
    e.NotBefore = base::Time();
    e.Wait = Duration{};
    e.LastError.clear();
    entries_.set(i, e);
    changed_ = true;
  }
}

void Queue::Restart(std::string_view key, std::string_view reason) {
  std::lock_guard lock(mu_);
  update(key, [&](Entry& e) {
    e.State = kSeen;
    e.Changed = now();
    e.Attempts = 0;
    e.NotBefore = base::Time();
    e.Wait = Duration{};
    // As ReopenStem does for its matches, but for one key, and the reason is kept in LastError.
    e.LastError = reason;
    return true;
  });
}

bool Queue::Remark(std::string_view key, std::string_view text) {
  std::lock_guard lock(mu_);
  // differs is the return value; it stays false for an absent key or an unchanged text.
  bool differs = false;
  update(key, [&](Entry& e) {
    if (e.LastError == text) return false;
    // "changed" stays: it times the entry's backoff, which a remark leaves alone.
    e.LastError = text;
    differs = true;
    return true;
  });
  return differs;
}

void Queue::SetSpoolDigest(std::string_view key, std::string_view digest) {
  std::lock_guard lock(mu_);
  update(key, [&](Entry& e) {
    // Changed is left alone, so the backoff timing is unaffected.
    if (e.SpoolDigest == digest) return false;
    e.SpoolDigest = digest;
    return true;
  });
}

void Queue::Identify(std::string_view key, std::string_view estimate) {
  std::lock_guard lock(mu_);
  update(key, [&](Entry& e) {
    // An empty estimate never clears a stored one; Describe treats an empty vehicle the same way.
    if (estimate.empty() || e.Estimate == estimate) return false;
    e.Estimate = estimate;
    return true;
  });
}

void Queue::Describe(std::string_view key, std::string_view vehicle) {
  std::lock_guard lock(mu_);
  update(key, [&](Entry& e) {
    if (vehicle.empty() || e.Vehicle == vehicle) return false;
    e.Vehicle = vehicle;
    return true;
  });
}

void Queue::Forget(std::string_view key) {
  std::lock_guard lock(mu_);
  auto i = entries_.find(key);
  if (!i) return;
  // erase counts the entry's texts as waste and may compact.
  entries_.erase(*i);
  changed_ = true;
}

std::vector<Entry> Queue::Entries() const {
  std::lock_guard lock(mu_);
  std::vector<Entry> out;
  out.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) out.push_back(entries_.get(i));
  // The table is in key order, so entries with equal FirstSeen come out in key order.
  newestFirst(out);
  return out;
}

std::vector<Entry> Queue::OfEstimate(const std::vector<std::string>& ids) const {
  // Built before locking, since it reads only ids. An empty stem or estimate never matches, and
  // matching ignores case.
  auto named = [&](std::string_view text) {
    if (text.empty()) return false;
    for (const std::string& id : ids)
      if (base::EqualFold(text, id)) return true;
    return false;
  };
  std::lock_guard lock(mu_);
  std::vector<Entry> out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const entryTable::record& r = entries_.at(i);
    if (named(entries_.str(r.stem)) || named(entries_.str(r.estimate))) out.push_back(entries_.get(i));
  }
  return out;
}

std::map<State, int> Queue::Counts() const {
  std::lock_guard lock(mu_);
  std::map<State, int> counts;
  for (size_t i = 0; i < entries_.size(); ++i) counts[entries_.word(entries_.at(i).state)]++;
  return counts;
}

int Queue::Prune(base::Duration age) {
  base::Time cutoff;
  {
    std::lock_guard lock(mu_);
    // The cutoff is taken under the lock, which is released because PruneBefore takes it again.
    cutoff = now().Add(-age);
  }
  return PruneBefore(cutoff);
}

int Queue::PruneBefore(base::Time t, const std::function<bool(std::string_view key)>& keep) {
  std::lock_guard lock(mu_);
  const size_t removed = entries_.eraseIf([&](size_t i) {
    const entryTable::record& r = entries_.at(i);
    // Removes finished entries last changed before t, unless keep is set and holds for their key.
    // For example, with t one week back, a shipped entry changed eight days ago goes, while a
    // failed entry of any age stays.
    return finishedState(entries_.word(r.state)) && entries_.when(r.changed) < t &&
           !(keep && keep(entries_.key(r)));
  });
  // changed_ is set only when something was removed, so an empty prune causes no save.
  if (removed) changed_ = true;
  return static_cast<int>(removed);
}

}  // namespace queue
