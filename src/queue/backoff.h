// How long a failed delivery waits before its next attempt.
#pragma once

#include "base/duration.h"

namespace queue {

// The unvaried wait after n failed attempts: none for n <= 0, then 30s,
// 1m, 2m, 4m, 8m and 15m from the sixth attempt on.
base::Duration RetryAfter(int n);

// d varied by up to a fifth either way, drawn from the secure random source:
// a value in [0.8·d, 1.2·d). d itself when it is too small to vary or when
// no random bytes can be had.
base::Duration Jitter(base::Duration d);

// The longest wait this journal ever sets: the longest backoff varied up, or
// the longest Retry-After a reply may ask for (15 minutes). A next attempt
// further ahead than this was set by a clock running ahead.
inline constexpr base::Duration kLongestWait = std::chrono::minutes(18);

}  // namespace queue
