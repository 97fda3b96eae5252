// Searching the machine for the folder an estimating system exports EMS
// sets into, and reading the estimating system's own registry hints.
// Nothing here writes anything or follows a link.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/json_writer.h"
#include "ems/kind.h"
#include "ems/time.h"

namespace discover {

// One folder found to hold EMS files.
struct Candidate {
  std::string Dir;                   // the root joined with the folders below it
  int Envelopes = 0;                 // .ENV files that read as an envelope
  int Files = 0;                     // files with EMS names
  std::vector<ems::Kind> Kinds;      // distinct kinds, DBT included, byte order
  ems::Time Newest;                  // latest modification time; zero when unknown

  bool Likely() const { return Envelopes >= 1; }
  // The control panel's form: "dir", "envelopes", "files", "kinds", "newest"
  // (RFC 3339; the zero time as year 1).
  void WriteJson(base::JsonWriter& w) const;

  std::map<ems::Kind, int> counts;  // per kind, while the walk runs
};

// The candidates under roots, best first (more envelopes, then the newer
// newest file, then the folder's path). No roots means DefaultRoots, a depth
// of 0 or less means 6, a limit of 0 or less means 120 seconds. A search
// that runs out of time (or is cancelled) returns what it found and, when
// cutShort is given, sets it: then some folders were never looked at. It
// never fails.
std::vector<Candidate> Search(const base::Context& ctx, std::vector<std::string> roots, int depth,
                              base::Duration limit, bool* cutShort = nullptr);

// The root of every drive on this machine.
std::vector<std::string> DefaultRoots();

// True for folder names the search never enters (system, program and cache
// folders, and names beginning with "$" or ".").
bool skipDir(std::string_view name);

// Orders candidates best first.
void rank(std::vector<Candidate>& cands);

}  // namespace discover
