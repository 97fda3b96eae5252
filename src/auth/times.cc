/*
 * Converts an RFC 3339 text to Unix nanoseconds, or nothing when unparsable.
 */
#include "auth/times.h"

#include "base/gotime.h"

namespace auth {

std::optional<int64_t> ParseRFC3339(std::string_view text) {
  auto t = base::ParseRFC3339(text);
  if (!t) return std::nullopt;
  return t->UnixNano();
}

}  // namespace auth
