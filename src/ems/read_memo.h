// What a reader learned from a set, kept for as long as the set's files stay
// exactly as they were when it was read: the same names, sizes,
// modification and change times and file identities (Set::Stamp). Any
// change to any file of the set, or a file more or less, and Find gives
// nothing, so the set is read again in full. Only stems of the latest scan
// are kept (Keep), so the memo never outgrows the folder.
//
// Not safe for concurrent use; each reader keeps its own.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ems/set.h"

namespace ems {

template <class T>
class ReadMemo {
 public:
  // What was learned from set's files as they are now, or none.
  const T* Find(const Set& set) const {
    auto it = byStem_.find(set.Stem);
    if (it == byStem_.end() || it->second.first != set.Stamp) return nullptr;
    return &it->second.second;
  }

  // Records what a read of set (as the scan that gave it saw its files)
  // found, in place of anything learned from earlier files of its stem.
  void Learn(const Set& set, T value) { byStem_.insert_or_assign(set.Stem, std::pair(set.Stamp, std::move(value))); }

  // Forgets every stem that sets (one scan's) does not hold.
  void Keep(const std::vector<Set>& sets) {
    auto next = sets.begin();
    for (auto it = byStem_.begin(); it != byStem_.end();) {
      while (next != sets.end() && next->Stem < it->first) ++next;
      if (next != sets.end() && next->Stem == it->first)
        ++it;
      else
        it = byStem_.erase(it);
    }
  }

  size_t size() const { return byStem_.size(); }

 private:
  std::map<std::string, std::pair<FilesStamp, T>, std::less<>> byStem_;
};

}  // namespace ems
