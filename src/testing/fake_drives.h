// Drive letters for tests: a path below a mapped prefix is on a network
// drive (with the share's path, or none and a reason), a letter named
// missing is not there, anything else has no drive letter.
#pragma once

#include <map>
#include <string>

#include "platform/drives.h"

namespace platform {

class FakeDrives : public Drives {
 public:
  struct Mapping {
    std::string letter;  // as Describe reports it
    std::string share;   // empty: the system could not say (why)
    std::string why;
  };
  std::map<std::string, Mapping> mapped;  // by path prefix
  std::string missing;                    // a letter ("M:") that is not there

  DriveOf Describe(const std::string& path) override {
    DriveOf d;
    if (!missing.empty() && DriveLetterOf(path) == missing) {
      d.kind = DriveOf::Kind::kMissing;
      d.letter = missing;
      return d;
    }
    for (const auto& [prefix, m] : mapped) {
      if (!path.starts_with(prefix)) continue;
      d.kind = DriveOf::Kind::kNetwork;
      d.letter = m.letter;
      if (!m.share.empty()) d.unc = m.share + path.substr(prefix.size());
      d.why = m.why;
      return d;
    }
    return d;
  }
};

}  // namespace platform
