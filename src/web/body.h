// The JSON bodies of the panel's own requests: small by nature, so anything
// larger is refused before it is parsed.
#pragma once

#include <optional>

#include "base/json_read.h"
#include "web/http.h"

namespace web {

inline constexpr size_t kMaxJsonBody = 64 << 10;

// The body as a JSON document; none when it is larger than 64 KiB or does
// not parse. Callers answer 400 "unreadable request".
std::optional<base::JsonValue> jsonBody(const Request& req);

inline constexpr std::string_view kUnreadableRequest = "unreadable request";

}  // namespace web
