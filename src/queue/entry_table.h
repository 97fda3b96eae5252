// The journal's entries as a Queue keeps them in memory, packed: a journal
// of thousands of finished entries lives for the whole run of the service,
// so each entry costs a fixed record of under 200 bytes in one sorted array
// plus its own texts in one shared buffer. A key of 64 lower-case
// hexadecimal characters (a content hash, all the service makes) is held as
// its 32 bytes; times keep their instant and zone, so an entry unpacks to
// exactly the Entry that was packed. Records, texts, zones and the few
// repeated words (states, vendors, agent versions) each sit in one
// allocation, and the table never leaves small pieces behind when an entry
// changes or goes.
//
// Not safe for concurrent use; the Queue's lock guards it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/gotime.h"
#include "queue/entry.h"

namespace queue {

class entryTable {
 public:
  // A text of the shared buffer.
  struct text {
    uint32_t at = 0;
    uint32_t size = 0;
  };
  // A time as its instant and the index of its zone.
  struct instant {
    int64_t sec = 0;
    int32_t nsec = 0;
    uint32_t zone = 0;
  };
  struct record {
    std::array<uint8_t, 32> key{};  // the hash's bytes, when it is one
    text keyText;                   // any other key as written
    bool hexKey = true;
    uint32_t state = 0, vendor = 0, agentVer = 0;  // words
    int32_t attempts = 0, supplement = 0;
    int64_t waitNanos = 0;
    instant firstSeen, changed, notBefore, shippedAt;
    text stem, vehicle, estimate, lastError, spoolDigest;
  };

  size_t size() const { return records_.size(); }
  const record& at(size_t i) const { return records_[i]; }

  // The position of key's entry, or none.
  std::optional<size_t> find(std::string_view key) const;
  // The entry at i, unpacked.
  Entry get(size_t i) const;
  // Replaces the entry at i, whose key stays.
  void set(size_t i, const Entry& e);
  // Adds e under its key, which has no entry yet; its position.
  size_t insert(const Entry& e);
  // Every entry of the list, in place of what the table held; of two with
  // one key the later wins.
  void assign(const std::vector<Entry>& entries);
  void erase(size_t i);
  // Removes every entry for which drop(i) holds; the number removed.
  template <class Pred>
  size_t eraseIf(Pred drop);

  // Parts of a record.
  std::string key(const record& r) const;
  std::string_view str(text t) const { return std::string_view(texts_).substr(t.at, t.size); }
  const std::string& word(uint32_t w) const { return *words_[w]; }
  base::Time when(instant t) const { return base::Time::FromUnix(t.sec, t.nsec).In(zones_[t.zone]); }
  // Byte order of the two records' keys as text.
  bool keyBefore(const record& a, const record& b) const;

 private:
  record pack(const Entry& e);
  // Everything of e but its key into r; texts that differ are written anew.
  void fill(record& r, const Entry& e);
  text put(std::string_view s);
  text replace(text old, std::string_view s);
  uint32_t intern(const std::string& w);
  instant stamp(const base::Time& t);
  void drop(const record& r);
  void compactIfWasteful();
  // <0, 0, >0 as r's key sorts before, as or after key.
  int compare(const record& r, std::string_view key, const std::array<uint8_t, 32>* bytes) const;

  std::vector<record> records_;  // by key in byte order
  std::string texts_;
  size_t wasted_ = 0;  // bytes of texts_ no record points at
  std::map<std::string, uint32_t, std::less<>> wordIndex_;
  std::vector<const std::string*> words_;
  std::vector<base::Zone> zones_;
};

template <class Pred>
size_t entryTable::eraseIf(Pred dropIt) {
  size_t out = 0;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (dropIt(i)) {
      drop(records_[i]);
      continue;
    }
    if (out != i) records_[out] = records_[i];
    ++out;
  }
  const size_t removed = records_.size() - out;
  records_.resize(out);
  if (removed) compactIfWasteful();
  return removed;
}

}  // namespace queue
