// The newest export of an estimate wins. An estimating system exports an
// estimate again (a supplement, or the same supplement changed) while an
// earlier conversion of it may still wait for delivery: sent after the new
// one, the earlier document would leave the backend holding an outdated
// estimate. So once a newer export of an estimate is spooled (safe on disk
// and on its way) or delivered, every older document of it not yet
// delivered is retired ("superseded") and its kept copies dropped, and no
// document is sent while a newer export of its estimate is so. The rule is
// applied where a document is spooled and where one is delivered, so it
// holds wherever a document waits: the spool, memory, a resend and the
// native documents of the export folder.
#pragma once

#include <string>

#include "agent/runner.h"
#include "queue/entry.h"

namespace agent {

// Whether later's document takes the place of older's: both name one
// estimate (a stem or estimate number in common, without regard to case)
// and later is the newer export of it: of a higher supplement; at one
// supplement the estimating system's own BMS document before a conversion
// (it takes precedence), else the one first seen last. A lower supplement
// seen later is not newer, since supplements only grow.
bool replaces(const queue::Entry& later, const queue::Entry& older);

// key's document has just been spooled or delivered: every undelivered
// document it replaces is retired.
void retireReplaced(runner& r, const std::string& key);

// When a newer export of key's estimate is delivered, or spooled and on its
// way, key's document is retired, and true.
bool retireIfReplaced(runner& r, const std::string& key);

// Retires key's document: "superseded" with a line that says so, its
// spooled copy removed and the copy held in memory released (also the
// copies of a key the journal does not know).
void retire(runner& r, const std::string& key);

}  // namespace agent
