// One entry of the delivery journal: where the document of one journal key
// (the content hash of an estimate's set) stands on its way to the backend.
#pragma once

#include <string>

#include "base/gotime.h"
#include "queue/duration.h"

namespace queue {

// An entry's state; the values below are the only ones the service sets.
using State = std::string;
inline const State kSeen = "seen";              // noted, not yet converted
inline const State kConverted = "converted";    // waits for delivery
inline const State kShipped = "shipped";        // the backend holds it
inline const State kFailed = "failed";          // a later attempt follows
inline const State kQuarantined = "quarantined";  // held for a person
inline const State kSuperseded = "superseded";  // replaced by a newer document

// True for the finished states: shipped, quarantined, superseded.
inline bool finishedState(const State& s) { return s == kShipped || s == kQuarantined || s == kSuperseded; }

struct Entry {
  std::string Hash;
  std::string Stem;
  queue::State State;
  base::Time FirstSeen;
  base::Time Changed;
  int Attempts = 0;
  base::Time NotBefore;  // zero: none
  Duration Wait;
  std::string Vehicle;
  std::string Estimate;
  std::string LastError;
  base::Time ShippedAt;  // zero: not shipped
  std::string AgentVer;
  std::string Vendor;  // the estimating system's code, or "native"
  int Supplement = 0;
  // The SHA-256 of the document in the spool under this key, in hexadecimal,
  // as it was written there; empty when the spool holds none written since
  // digests were kept. A spooled copy that no longer matches is damaged.
  std::string SpoolDigest;

  bool Done() const { return finishedState(State); }
  bool operator==(const Entry&) const = default;
};

}  // namespace queue
