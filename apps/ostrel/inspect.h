// Helpers the inspection commands share.
#pragma once

#include <functional>
#include <ostream>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "cli.h"
#include "discover/candidate.h"
#include "ems/scanner.h"

namespace ostrel {

// Scan, wait the quiet period plus 100 milliseconds, scan again and give
// the second result: how a command that looks once sees settled sets.
base::Result<std::vector<ems::Set>> settlingScan(ems::Scanner& s);

// Refuses a negative -quiet, which would make a half-written set ready at
// once: "-quiet must be zero or longer, not -1s".
base::Outcome checkQuiet(base::Duration quiet);

void printSets(const std::vector<ems::Set>& sets, bool verbose, std::ostream& out);
void printDetail(const ems::Set& s, bool verbose, std::ostream& out);

// The watch command's loop: scan, print what changed, then waitNext, until
// waitNext says the watch was stopped.
void watchLoop(ems::Scanner& scanner, Env& env, bool verbose, const std::function<bool()>& waitNext);
// The watch command's wait between scans: until the next tick of interval
// on clock, ticks counted from this call, or until stop is done; true when
// stop is done. A tick that fell due while a scan ran starts the next scan
// at once, and the ticks missed meanwhile collapse into that one.
std::function<bool()> watchTicks(base::Clock& clock, base::Duration interval, const base::Context& stop);

}  // namespace ostrel

namespace ostrel {

// What discover found, as it prints it after its search line and the
// registry hints.
struct searchShown {
  std::vector<discover::Candidate> found;  // best first
  bool all = false;                         // -all: folders without an envelope too
  bool cutShort = false;                    // the time limit ended the search
  base::Duration limit{0};                  // the time limit searched under
  ems::Time now;                            // this PC's clock, for the files' ages
};
void printSearch(const searchShown& s, std::ostream& out);

// The envelope at path with its manifest (dump -env); the envelope
// reader's error when it does not read.
base::Outcome dumpEnvelope(const std::string& path, std::ostream& out);

}  // namespace ostrel
