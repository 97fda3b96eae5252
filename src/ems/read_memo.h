// What a reader learned from a set, kept for as long as the set's files stay
// exactly as they were when it was read: the same names, sizes,
// modification and change times and file identities (Set::Stamp). Any
// change to any file of the set, or a file more or less, and Find gives
// nothing, so the set is read again in full. Only stems of the latest scan
// are kept (Keep), so the memo never outgrows the folder. What it keeps
// lies in one array sorted by stem: a long-running reader holds thousands
// of these, and they should not be strewn over the heap among the pieces a
// read leaves behind.
//
// Not safe for concurrent use; each reader keeps its own.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ems/set.h"

namespace ems {

template <class T>
class ReadMemo {
 public:
  // What was learned from set's files as they are now, or none; good until
  // the next Learn or Keep.
  const T* Find(const Set& set) const {
    auto it = at(set.Stem);
    if (it == byStem_.end() || it->stem != set.Stem || it->stamp != set.Stamp) return nullptr;
    return &it->value;
  }

  // Records what a read of set (as the scan that gave it saw its files)
  // found, in place of anything learned from earlier files of its stem.
  void Learn(const Set& set, T value) {
    auto it = at(set.Stem);
    if (it != byStem_.end() && it->stem == set.Stem) {
      it->stamp = set.Stamp;
      it->value = std::move(value);
      return;
    }
    byStem_.insert(it, kept{set.Stem, set.Stamp, std::move(value)});
  }

  // Forgets every stem that sets (one scan's, sorted by stem) does not hold.
  void Keep(const std::vector<Set>& sets) {
    auto next = sets.begin();
    std::erase_if(byStem_, [&](const kept& k) {
      while (next != sets.end() && next->Stem < k.stem) ++next;
      return next == sets.end() || next->Stem != k.stem;
    });
  }

  size_t size() const { return byStem_.size(); }
  // Calls f with each kept value, in stem order.
  template <class F>
  void ForEach(F&& f) const {
    for (const kept& k : byStem_) f(k.value);
  }

 private:
  struct kept {
    std::string stem;
    FilesStamp stamp;
    T value;
  };

  auto at(std::string_view stem) const {
    return std::partition_point(byStem_.begin(), byStem_.end(), [&](const kept& k) { return k.stem < stem; });
  }
  auto at(std::string_view stem) {
    return std::partition_point(byStem_.begin(), byStem_.end(), [&](const kept& k) { return k.stem < stem; });
  }

  std::vector<kept> byStem_;  // by stem in byte order
};

}  // namespace ems
