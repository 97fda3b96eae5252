// Notes as one text, a line each ("warn /Path: message"), so a test
// compares them in one expectation and a failure shows them readably.
#pragma once

#include <string>
#include <vector>

#include "bms/note.h"

namespace bms {

inline std::string notesOf(const std::vector<Note>& notes) {
  std::string out;
  for (const Note& n : notes) out += n.Severity + " " + n.XPath + ": " + n.Message + "\n";
  return out;
}

}  // namespace bms
