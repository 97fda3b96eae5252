// The repository's realistic estimates, each with its writer: the sets that
// the reach and re-add checks of the conversion measure.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "apps/ostrel/convert/fidelity_set.h"
#include "apps/ostrel/convert/front_end_set.h"
#include "apps/ostrel/convert/realistic_set.h"

namespace convtest {

struct RealisticEstimate {
  const char* name;
  std::function<bool(const std::string&)> write;  // writes the set into a folder
};

inline const std::vector<RealisticEstimate>& realisticEstimates() {
  static const std::vector<RealisticEstimate> all = {
      {"realistic, 3 lines", [](const std::string& d) { return writeRealisticSet(d, "REAL3", 3); }},
      {"realistic, 30 lines", [](const std::string& d) { return writeRealisticSet(d, "REAL30", 30); }},
      {"Quebec with supplements", [](const std::string& d) { return writeFidelitySet(d, "QC88120"); }},
      {"front end with other charges", [](const std::string& d) { return writeFrontEnd(d, kFrontEndLines); }},
  };
  return all;
}

}  // namespace convtest
