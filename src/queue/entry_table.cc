/*
 * Keeps entries sorted by key in one vector of fixed records. Their texts are appended to one
 * buffer, words are interned, and each zone is listed once. Every change goes through fill, which
 * appends only the texts that differ and counts the replaced bytes as waste. set, assign, erase
 * and eraseIf then let compactIfWasteful rebuild the buffer. For hash keys, a memcmp of the 32
 * bytes gives the same order as the text: '0'-'9' sort before 'a'-'f', and each byte becomes two
 * digits in place.
 */
#include "queue/entry_table.h"

#include <algorithm>
#include <cstring>

namespace queue {
namespace {

using keyBytes = std::array<uint8_t, 32>;

// Texts no record points at any more are dropped once they are most of the
// buffer and worth a copy.
constexpr size_t kMinWasteToCompact = size_t{64} << 10;

// Upper-case digits give -1, so such a key fails hexKey and is kept as text.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a key of 64 lower-case hexadecimal characters; none for any
// other key, which is kept as written (upper-case digits included, so that
// it is saved back unchanged).
std::optional<keyBytes> hexKey(std::string_view key) {
  if (key.size() != 64) return std::nullopt;
  keyBytes out;
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hexDigit(key[2 * i]), lo = hexDigit(key[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

void hexText(const keyBytes& bytes, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
}

}  // namespace

// A hash key is rendered back in lower case, which is the only case hexKey accepts, so it matches
// the key as read.
std::string entryTable::key(const record& r) const {
  if (!r.hexKey) return std::string(str(r.keyText));
  std::string out(64, '\0');
  hexText(r.key, out.data());
  return out;
}

// A memcmp when both sides are bytes. Otherwise the record's key is rendered into buf and compared
// as text, which gives the same order.
int entryTable::compare(const record& r, std::string_view key, const keyBytes* bytes) const {
  if (r.hexKey && bytes) return std::memcmp(r.key.data(), bytes->data(), bytes->size());
  char buf[64];
  std::string_view mine = str(r.keyText);
  if (r.hexKey) {
    hexText(r.key, buf);
    mine = std::string_view(buf, sizeof buf);
  }
  return mine.compare(key);
}

// Either record may hold its key as bytes or as text, so mixed pairs are compared as text.
bool entryTable::keyBefore(const record& a, const record& b) const {
  if (a.hexKey && b.hexKey) return std::memcmp(a.key.data(), b.key.data(), a.key.size()) < 0;
  if (b.hexKey) {
    char buf[64];
    hexText(b.key, buf);
    return compare(a, std::string_view(buf, sizeof buf), &b.key) < 0;
  }
  return compare(a, str(b.keyText), nullptr) < 0;
}

// hexKey(key) is worked out once, so each probe against a hash record is a plain memcmp.
// partition_point relies on records_ being sorted in this order, which insert and assign keep.
std::optional<size_t> entryTable::find(std::string_view key) const {
  const auto bytes = hexKey(key);
  const keyBytes* b = bytes ? &*bytes : nullptr;
  auto it = std::partition_point(records_.begin(), records_.end(),
                                 [&](const record& r) { return compare(r, key, b) < 0; });
  if (it == records_.end() || compare(*it, key, b) != 0) return std::nullopt;
  return static_cast<size_t>(it - records_.begin());
}

entryTable::text entryTable::put(std::string_view s) {
  // An offset is the buffer's length at the time of appending. Any later append or compaction may
  // move texts_, so views returned by str() must not be kept across a change.
  text t{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(s.size())};
  texts_.append(s);
  return t;
}

entryTable::text entryTable::replace(text old, std::string_view s) {
  // An unchanged text keeps its place and wastes nothing. For example, changing a stem from "A1"
  // to "A22" adds 2 bytes of waste and appends 3.
  if (str(old) == s) return old;
  wasted_ += old.size;
  return put(s);
}

uint32_t entryTable::intern(const std::string& w) {
  if (auto it = wordIndex_.find(w); it != wordIndex_.end()) return it->second;
  auto [it, added] = wordIndex_.emplace(w, static_cast<uint32_t>(words_.size()));
  // words_ points at the map's own key, whose node never moves. The new index is words_.size()
  // before the push, so word(i) finds the word. Words are never removed.
  words_.push_back(&it->first);
  return it->second;
}

entryTable::instant entryTable::stamp(const base::Time& t) {
  // A linear search, as zones are few. Zone and word indexes stay valid for the table's life,
  // since assign clears neither.
  auto z = std::find(zones_.begin(), zones_.end(), t.Location());
  if (z == zones_.end()) z = zones_.insert(zones_.end(), t.Location());
  return {t.Unix(), static_cast<int32_t>(t.Nanosecond()), static_cast<uint32_t>(z - zones_.begin())};
}

entryTable::record entryTable::pack(const Entry& e) {
  record r;
  if (auto bytes = hexKey(e.Hash)) {
    r.key = *bytes;
  } else {
    r.hexKey = false;
    r.keyText = put(e.Hash);
  }
  fill(r, e);
  return r;
}

void entryTable::fill(record& r, const Entry& e) {
  // On a new record every text is {0, 0}, which reads as empty, so an empty field appends nothing.
  r.stem = replace(r.stem, e.Stem);
  r.vehicle = replace(r.vehicle, e.Vehicle);
  r.estimate = replace(r.estimate, e.Estimate);
  r.lastError = replace(r.lastError, e.LastError);
  r.spoolDigest = replace(r.spoolDigest, e.SpoolDigest);
  r.state = intern(e.State);
  r.vendor = intern(e.Vendor);
  r.agentVer = intern(e.AgentVer);
  r.attempts = e.Attempts;
  r.supplement = e.Supplement;
  r.waitNanos = e.Wait.nanos;
  r.firstSeen = stamp(e.FirstSeen);
  r.changed = stamp(e.Changed);
  r.notBefore = stamp(e.NotBefore);
  r.shippedAt = stamp(e.ShippedAt);
}

Entry entryTable::get(size_t i) const {
  const record& r = records_[i];
  Entry e;
  e.Hash = key(r);
  e.Stem = str(r.stem);
  e.State = word(r.state);
  e.FirstSeen = when(r.firstSeen);
  e.Changed = when(r.changed);
  e.Attempts = r.attempts;
  e.NotBefore = when(r.notBefore);
  e.Wait = Duration{r.waitNanos};
  e.Vehicle = str(r.vehicle);
  e.Estimate = str(r.estimate);
  e.LastError = str(r.lastError);
  e.ShippedAt = when(r.shippedAt);
  e.AgentVer = word(r.agentVer);
  e.Vendor = word(r.vendor);
  e.Supplement = r.supplement;
  e.SpoolDigest = str(r.spoolDigest);
  return e;
}

void entryTable::set(size_t i, const Entry& e) {
  fill(records_[i], e);
  compactIfWasteful();
}

// partition_point finds the first record not before r, which keeps records_ sorted. A new record
// adds no waste, so there is no compaction here.
size_t entryTable::insert(const Entry& e) {
  record r = pack(e);
  auto it = std::partition_point(records_.begin(), records_.end(),
                                 [&](const record& x) { return keyBefore(x, r); });
  return static_cast<size_t>(records_.insert(it, r) - records_.begin());
}

void entryTable::assign(const std::vector<Entry>& entries) {
  records_.clear();
  texts_.clear();
  wasted_ = 0;
  std::vector<record> packed;
  packed.reserve(entries.size());
  for (const Entry& e : entries) packed.push_back(pack(e));
  // stable_sort keeps records with the same key in input order, so the last one read ends its run.
  std::stable_sort(packed.begin(), packed.end(), [&](const record& a, const record& b) { return keyBefore(a, b); });
  // Of a run of twins the last one read stands.
  size_t out = 0;
  for (size_t i = 0; i < packed.size(); ++i) {
    // Since the list is sorted, "not before the next" means equal. For keys k, k, m read in that
    // order, the first k is dropped and its texts counted as waste.
    if (i + 1 < packed.size() && !keyBefore(packed[i], packed[i + 1])) {
      drop(packed[i]);
      continue;
    }
    packed[out++] = packed[i];
  }
  packed.resize(out);
  records_ = std::move(packed);
  compactIfWasteful();
}

void entryTable::drop(const record& r) {
  // A hash key's keyText has size 0, so only text keys add to this count.
  wasted_ += r.keyText.size + r.stem.size + r.vehicle.size + r.estimate.size + r.lastError.size + r.spoolDigest.size;
}

void entryTable::erase(size_t i) {
  drop(records_[i]);
  records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
  compactIfWasteful();
}

void entryTable::compactIfWasteful() {
  // Compacts only when the waste is at least 64 KiB and at least half the buffer. For example, 64
  // KiB of waste in 100 KiB compacts; 64 KiB in 200 KiB does not.
  if (wasted_ < kMinWasteToCompact || wasted_ * 2 < texts_.size()) return;
  std::string kept;
  kept.reserve(texts_.size() - wasted_);
  auto move = [&](text& t) {
    const text moved{static_cast<uint32_t>(kept.size()), t.size};
    kept.append(str(t));
    t = moved;
  };
  // Every text of every record is copied in record order, so every offset is rewritten and none
  // points into the old buffer.
  for (record& r : records_) {
    move(r.keyText);
    move(r.stem);
    move(r.vehicle);
    move(r.estimate);
    move(r.lastError);
    move(r.spoolDigest);
  }
  texts_ = std::move(kept);
  wasted_ = 0;
}

}  // namespace queue
