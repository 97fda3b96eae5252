// The process's heap. A long-running program that builds large short-lived
// structures now and then (a scan of a big folder, a journal written out)
// hands the pages they used back to the system afterwards, so that it idles
// at the size of what it keeps rather than of its busiest moment.
#pragma once

namespace platform {

// Returns the heap's free pages to the system; what is in use stays.
void ReleaseFreeMemory();

}  // namespace platform
