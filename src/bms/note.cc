#include "bms/note.h"

#include <functional>
#include <mutex>
#include <set>

namespace bms {

NotePath::NotePath(std::string_view path) {
  // Never destroyed: a note may be made or read while the process ends.
  static std::mutex& mu = *new std::mutex;
  static auto& paths = *new std::set<std::string, std::less<>>;
  std::lock_guard<std::mutex> lock(mu);
  auto it = paths.find(path);
  if (it == paths.end()) it = paths.emplace(path).first;
  text_ = &*it;
}

void NoteList::push_back(Note n) {
  if (blocks_.empty() || blocks_.back().size() == kBlock) blocks_.emplace_back().reserve(kBlock);
  blocks_.back().push_back(std::move(n));
  size_++;
}

void sortNotes(NoteList& notes) {
  // Drawn off block by block into a list per severity and those joined the
  // same way, so that no note is ever held twice.
  NoteList byRank[3];
  notes.drain([&](Note&& n) { byRank[n.Severity.Rank()].push_back(std::move(n)); });
  for (NoteList& list : byRank) list.drain([&](Note&& n) { notes.push_back(std::move(n)); });
}

}  // namespace bms
