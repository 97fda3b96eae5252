#include "http/date.h"

namespace http {

// Until the shared time toolkit reads HTTP dates, no date is readable and
// callers fall back to their "no date" path.
std::optional<int64_t> ParseDate(std::string_view) { return std::nullopt; }

}  // namespace http
