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

// Drops the kept copies of finished entries last changed before cutoff.
// Copies without a journal entry are left alone.
void pruneSpool(runner& r, const base::Time& cutoff);

}  // namespace agent
