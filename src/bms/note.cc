#include "bms/note.h"

#include <algorithm>

namespace bms {

namespace {

int rank(const std::string& severity) {
  if (severity == "warn") return 1;
  if (severity == "info") return 2;
  return 0;
}

}  // namespace

void sortNotes(std::vector<Note>& notes) {
  std::stable_sort(notes.begin(), notes.end(),
                   [](const Note& a, const Note& b) { return rank(a.Severity) < rank(b.Severity); });
}

}  // namespace bms
