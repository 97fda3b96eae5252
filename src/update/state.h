// The update record "state.json" in the updates dir: which version was last
// tried, how often, and how it ended. The updater writes it before it starts
// an installer, the hand-over copy writes the installer's outcome, and the
// service that the installer restarted confirms it.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/gotime.h"

namespace base {
class JsonWriter;
}

namespace update {

struct State {
  std::string Version;
  int64_t Attempts = 0;
  std::string Result;  // "installing", "installed", "failed", or empty
  int64_t ExitCode = 0;
  base::Time Started;
  base::Time Finished;  // the zero time while unfinished
  std::string Log;      // the installer's log file
  std::string Detail;
  int64_t InstallerPid = 0;
  bool Confirmed = false;

  bool operator==(const State&) const = default;

  // Writes the record to StateFile(dir) through a temporary file, creating
  // dir (0755) first.
  base::Outcome Save(const std::string& dir) const;
  void WriteJson(base::JsonWriter& w) const;
};

// "the update record is damaged": it does not decode, or a value has the
// wrong kind.
extern const base::Error ErrDamagedState;

// The record of dir; the zero record when the file is missing or cannot be
// read whole. Nothing of a damaged record is kept: a record that lost its
// attempt count to one wrong-kind value would allow attempts without end.
// status, when given, is set to why a file that is there could not be used
// (an error that is ErrDamagedState, or the read's own), else to success.
State LoadState(const std::string& dir, base::Outcome* status = nullptr);

// dir joined with "state.json".
std::string StateFile(const std::string& dir);

}  // namespace update
