/*
 * Converts an HTTP date to Unix nanoseconds; unreadable text gives nothing.
 */
#include "http/date.h"

#include "base/gotime.h"

namespace http {

std::optional<int64_t> ParseDate(std::string_view text) {
  auto t = base::ParseHTTPTime(text);
  if (!t) return std::nullopt;
  return t->UnixNano();
}

}  // namespace http
