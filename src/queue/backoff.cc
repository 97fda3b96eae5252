/*
 * Doubling retry waits capped at 15 minutes, and a secure random spread of a fifth either way.
 */
#include "queue/backoff.h"

#include <algorithm>
#include <cstdint>

#include "crypto/crypto.h"

namespace queue {

base::Duration RetryAfter(int n) {
  if (n <= 0) return base::Duration::zero();
  // The shift stops at 6, so a large n cannot overflow. For n=6, 30s·32 = 16m, which is capped to
  // 15m.
  base::Duration d = std::chrono::seconds(30) * (int64_t{1} << std::min(n - 1, 6));
  return std::min<base::Duration>(d, std::chrono::minutes(15));
}

base::Duration Jitter(base::Duration d) {
  // For d = 30s the span is 6s, giving a result in [24s, 36s). A count under 5 gives a span of 0
  // and returns d unchanged.
  const int64_t span = d.count() / 5;
  if (d.count() <= 0 || span == 0) return d;
  auto bytes = crypto::RandomBytes(8);
  if (!bytes || bytes->size() != 8) return d;
  uint64_t r = 0;
  for (unsigned char c : *bytes) r = (r << 8) | c;
  return base::Duration(d.count() - span + static_cast<int64_t>(r % static_cast<uint64_t>(2 * span)));
}

}  // namespace queue
