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

constexpr std::string_view kNative = "native";

void writeWait(base::JsonWriter& w, std::string_view key, const Entry& e) {
  if (e.Wait.nanos != 0) w.Key(key).Raw(EncodeDuration(e.Wait));
}

base::Outcome readWait(const base::JsonValue& v, Entry* e) { return ReadDuration(v, &e->Wait); }

const base::JsonFields<Entry>& entryFields() {
  using base::JsonField;
  using base::JsonOmit;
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
  };
  return table;
}

// The journal record. Entries are written from the saved order and read
// into a list of their own; "entries" is null when there are none.
struct journalRecord {
  int64_t version = 1;
  std::string written;
  std::vector<const Entry*> order;    // what Save writes
  std::vector<Entry>* into = nullptr;  // where a read puts them
};

void writeEntries(base::JsonWriter& w, std::string_view key, const journalRecord& j) {
  w.Key(key);
  if (j.order.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const Entry* e : j.order) entryFields().Write(w, *e);
  w.EndArray();
}

base::Outcome readEntries(const base::JsonValue& v, journalRecord* j) {
  auto items = v.GetArray();
  if (!items) return base::Fail(items.error());
  j->into->reserve(items->size());
  for (const base::JsonValue& item : *items) {
    Entry e;
    if (auto st = entryFields().Read(item, &e); !st) return st;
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

base::Outcome readJournal(std::string_view text, std::vector<Entry>* entries) {
  auto doc = base::ParseJson(text);
  if (!doc) return base::Fail(doc.error());
  journalRecord j{.into = entries};
  return journalFields().Read(*doc, &j);
}

// Newest firstSeen first; equal times keep their order.
void newestFirst(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return b.FirstSeen < a.FirstSeen; });
}

bool before(const Entry* a, const Entry* b) {
  if (a->FirstSeen != b->FirstSeen) return a->FirstSeen < b->FirstSeen;
  return a->Hash < b->Hash;
}

}  // namespace

bool Entry::Done() const { return State == kShipped || State == kQuarantined || State == kSuperseded; }

Opened Open(const std::string& path, base::Clock& clock) {
  std::unique_ptr<Queue> q(new Queue(path, clock));
  auto data = platform::RealFileSystem().ReadFile(path);
  if (!data) {
    if (base::IsNotExist(data.error())) return {std::move(q), {}};
    return {nullptr, base::Fail(base::Wrap(data.error(), "queue " + path))};
  }
  std::vector<Entry> entries;
  if (auto st = readJournal(*data, &entries); !st) {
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
  for (Entry& e : entries)
    if (!e.Hash.empty()) q->entries_[e.Hash] = std::move(e);  // a later duplicate wins
  return {std::move(q), {}};
}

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

base::Time Queue::now() const { return base::Time::FromUnixNano(clock_.NowUnixNanos()).Local(); }

Entry* Queue::find(std::string_view key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

const Entry* Queue::find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

base::Outcome Queue::Save() {
  std::lock_guard lock(mu_);
  if (!changed_) return {};
  std::vector<const Entry*> order;
  order.reserve(entries_.size());
  for (const auto& [key, e] : entries_) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), before);

  base::JsonWriter w(" ");
  journalFields().Write(w, {.written = now().FormatRFC3339(), .order = std::move(order)});

  if (auto st = platform::RealFileSystem().MkdirAll(base::filepath::Dir(path_), 0755); !st) return st;
  if (auto st = platform::RealFileSystem().ReplaceFile(path_, w.str(), {.mode = 0600, .sync = true, .syncDir = true}); !st)
    return st;
  changed_ = false;
  return {};
}

std::optional<Entry> Queue::Lookup(std::string_view key) const {
  std::lock_guard lock(mu_);
  const Entry* e = find(key);
  if (!e) return std::nullopt;
  return *e;
}

bool Queue::Shipped(std::string_view key) const {
  std::lock_guard lock(mu_);
  const Entry* e = find(key);
  return e && e->State == kShipped;
}

bool Queue::Ready(std::string_view key) const {
  std::lock_guard lock(mu_);
  const Entry* e = find(key);
  if (!e) return true;
  if (e->Done()) return false;
  if (e->State != kFailed) return true;
  const base::Time t = now();
  if (!e->NotBefore.IsZero()) return !(t < e->NotBefore);
  const base::Duration since = t.Sub(e->Changed);
  if (e->Wait.nanos > 0) return since >= e->Wait.D();
  return since >= RetryAfter(e->Attempts);
}

Entry Queue::Note(std::string_view key, std::string_view stem, std::string_view vendor, int supplement,
                  std::string_view agentVersion) {
  std::lock_guard lock(mu_);
  if (Entry* e = find(key)) {
    if (e->Stem != stem || e->Vendor != vendor) {
      e->Stem = stem;
      e->Vendor = vendor;
      e->Changed = now();
      changed_ = true;
    }
    return *e;
  }
  Entry e;
  e.Hash = key;
  e.Stem = stem;
  e.State = kSeen;
  e.FirstSeen = e.Changed = now();
  e.Vendor = vendor;
  e.Supplement = supplement;
  e.AgentVer = agentVersion;
  changed_ = true;
  return entries_.emplace(std::string(key), std::move(e)).first->second;
}

void Queue::Reidentify(std::string_view key, std::string_view stem, std::string_view vendor, int supplement) {
  std::lock_guard lock(mu_);
  Entry* e = find(key);
  if (!e || (e->Stem == stem && e->Vendor == vendor && e->Supplement == supplement)) return;
  e->Stem = stem;
  e->Vendor = vendor;
  e->Supplement = supplement;
  e->Changed = now();
  changed_ = true;
}

void Queue::Advance(std::string_view key, const State& state) {
  std::lock_guard lock(mu_);
  Entry* e = find(key);
  if (!e) return;
  e->State = state;
  e->Changed = now();
  e->LastError.clear();
  if (state == kShipped) e->ShippedAt = e->Changed;
  changed_ = true;
}

void Queue::Fail(std::string_view key, const std::optional<base::Error>& err, bool terminal) {
  std::lock_guard lock(mu_);
  Entry* e = find(key);
  if (!e) return;
  e->Attempts++;
  e->NotBefore = base::Time();
  e->Wait = Duration::Of(Jitter(RetryAfter(e->Attempts)));
  e->Changed = now();
  if (err) e->LastError = err->Message();
  e->State = terminal ? kQuarantined : kFailed;
  changed_ = true;
}

void Queue::Defer(std::string_view key, base::Duration wait) {
  std::lock_guard lock(mu_);
  Entry* e = find(key);
  if (!e) return;
  e->NotBefore = now().Add(wait);
  changed_ = true;
}

void Queue::ReopenStem(std::string_view stem) {
  std::lock_guard lock(mu_);
  for (auto& [key, e] : entries_) {
    if (e.Vendor != kNative || !base::EqualFold(e.Stem, stem)) continue;
    e.State = kSeen;
    e.Changed = now();
    e.Attempts = 0;
    e.NotBefore = base::Time();
    e.Wait = Duration{};
    e.LastError.clear();
    changed_ = true;
  }
}

void Queue::Identify(std::string_view key, std::string_view estimate) {
  std::lock_guard lock(mu_);
  Entry* e = find(key);
  if (!e || estimate.empty() || e->Estimate == estimate) return;
  e->Estimate = estimate;
  changed_ = true;
}

void Queue::Describe(std::string_view key, std::string_view vehicle) {
  std::lock_guard lock(mu_);
  Entry* e = find(key);
  if (!e || vehicle.empty() || e->Vehicle == vehicle) return;
  e->Vehicle = vehicle;
  changed_ = true;
}

void Queue::Forget(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  entries_.erase(it);
  changed_ = true;
}

std::vector<Entry> Queue::Entries() const {
  std::lock_guard lock(mu_);
  std::vector<Entry> out;
  out.reserve(entries_.size());
  for (const auto& [key, e] : entries_) out.push_back(e);
  newestFirst(out);
  return out;
}

std::map<State, int> Queue::Counts() const {
  std::lock_guard lock(mu_);
  std::map<State, int> counts;
  for (const auto& [key, e] : entries_) counts[e.State]++;
  return counts;
}

int Queue::Prune(base::Duration age) {
  base::Time cutoff;
  {
    std::lock_guard lock(mu_);
    cutoff = now().Add(-age);
  }
  return PruneBefore(cutoff);
}

int Queue::PruneBefore(base::Time t) {
  std::lock_guard lock(mu_);
  int removed = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.Done() && it->second.Changed < t) {
      it = entries_.erase(it);
      removed++;
    } else {
      ++it;
    }
  }
  if (removed) changed_ = true;
  return removed;
}

}  // namespace queue
