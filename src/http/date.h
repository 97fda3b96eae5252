// HTTP dates in the three forms HTTP permits (IMF-fixdate, RFC 850,
// asctime), read from "Date" and "Retry-After"; as Unix nanoseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace http {

std::optional<int64_t> ParseDate(std::string_view text);

}  // namespace http
