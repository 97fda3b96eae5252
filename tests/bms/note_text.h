// Notes as one text, a line each ("warn /Path: message"), so a test
// compares them in one expectation and a failure shows them readably.
#pragma once

#include <string>

#include <fmt/format.h>

#include "bms/note.h"

namespace bms {

// Of a document's list or of one step's.
template <class Notes>
std::string notesOf(const Notes& notes) {
  std::string out;
  for (const Note& n : notes) out += fmt::format("{} {}: {}\n", n.Severity, n.XPath, n.Message);
  return out;
}

}  // namespace bms
