// A remark on a converted document: severity "error", "warn" or "info", the
// element path in mapping form ("/DocumentInfo/BMSVer") and a message.
#pragma once

#include <string>
#include <vector>

namespace bms {

struct Note {
  std::string Severity;
  std::string XPath;
  std::string Message;

  bool operator==(const Note&) const = default;
};

// Stable: every "error" (and any unknown severity), then "warn", then "info".
void sortNotes(std::vector<Note>& notes);

}  // namespace bms
