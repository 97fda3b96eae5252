// The inspection report: a plain-text account of one EMS export folder that
// a shop sends to support when the agent is being fitted to a new
// estimating system. It says what lies in the folder, how the files group
// into sets, how every table's fields compare with the EMS 2.6
// declarations, what the integrity checks found, and shows a few sample
// records with personal data masked. It never changes the folder.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ems/redactor.h"
#include "ems/set.h"
#include "ems/transaction.h"
#include "emsdict/dictionary.h"

namespace report {

struct Options {
  std::string Version;  // the program's version, for the header
  std::string Commit;   // the program's build commit
  std::string Directory;  // the export folder as the caller names it
  std::vector<ems::Set> Sets;  // the caller's last scan of that folder, by stem
  const emsdict::Dictionary* Dictionary = nullptr;  // REQUIRES: not null
  const ems::Redactor* Redactor = nullptr;  // none counts as masking off
  int Samples = 0;     // records shown per sampled kind; 0 shows none
  bool Force = false;  // also report on sets the readiness gate did not pass
  // When the report is made, Unix nanoseconds; none means the system clock.
  std::function<int64_t()> Now;
};

// Writes the whole report. Nothing fails: a folder that cannot be listed, a
// table that cannot be opened and a set that cannot be read each become a
// line of the report. Errors of the stream are ignored.
void Write(std::ostream& out, const Options& options);

// A section heading: a blank line, the title, and as many "=" as the title
// has bytes.
void rule(std::ostream& out, std::string_view title);

}  // namespace report
