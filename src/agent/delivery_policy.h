// Delivery of one document to the backend and what the service does when it
// fails: a refused sign-in stops sending, a document the backend refuses for
// good is held for a person (and the backend told so), and everything else
// is retried with backoff. Three transient failures in a row pause delivery
// until the reachability probe finds the backend again.
#pragma once

#include <string>
#include <string_view>

#include "agent/runner.h"
#include "base/context.h"
#include "base/error.h"

namespace agent {

// Sends bytes under name and records the outcome in the journal; label names
// the document in messages. True when the backend now holds it. Nothing is
// sent (and the journal is untouched) while delivery is paused or the
// current credential's token was refused.
bool deliverDoc(runner& r, const std::string& key, std::string_view name, std::string_view label,
                std::string_view bytes);

// Applies the failure policy to a failed delivery. Always false.
bool deliveryFailed(runner& r, const base::Context& ctx, const std::string& key, std::string_view label,
                    const base::Error& err);

// Tells the backend that the document under key is held for a person. A
// report that fails is printed and dropped; without a delivery client
// nothing is reported.
void reportFailure(runner& r, const base::Context& ctx, const std::string& key, std::string_view label,
                   std::string_view errorClass, const base::Error& err);

// Retrying will not help: a rejection that needs a person, else a 4xx reply
// of the backend's other than 408 and 429 (never a reply from something in
// front of it).
bool isTerminal(const base::Error& err);

// Counts a transient failure; the third in a row pauses delivery (announced
// once per pause).
void noteUnreachable(runner& r, const base::Error& err);

// The probe task: every probeEvery, while delivery is paused, probeOnce.
// Returns when ctx ends.
void probeLoop(runner& r, const base::Context& ctx);

// Asks the backend whether it answers; on success resumes delivery and kicks
// the loop. True when it answered.
bool probeOnce(runner& r, const base::Context& ctx);

}  // namespace agent
