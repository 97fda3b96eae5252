// Documents converted but not yet delivered wait in the spool, which
// survives a restart, or in memory when the spool refused them. Early in
// every pass the flush drops what is finished, sets aside what a native
// document made unnecessary, moves memory-held documents into the spool and
// delivers what is due. The hourly prune drops the copies of finished
// entries just before those entries leave the journal.
#pragma once

#include "agent/native_docs.h"
#include "agent/runner.h"
#include "base/gotime.h"

namespace agent {

// Works through memory-held documents, then the spool oldest first; stops
// at once when the run is stopping or delivery is paused. Gives the number
// shipped; 0 without a delivery client (nothing is touched then).
int flushSpool(runner& r, const deliveredIndex& delivered);

// Forgets finished entries last changed before cutoff, together with their
// spooled and memory-held copies, and gives how many entries went. What the
// export folder still holds keeps its entry and copy: forgotten, it would
// be handled afresh, and a document held for a person sent again.
int pruneFinished(runner& r, const base::Time& cutoff);

}  // namespace agent
