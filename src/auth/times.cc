#include "auth/times.h"

namespace auth {

// Until the shared time toolkit reads RFC 3339, an issued expiry is not
// readable and the credential takes the 90-day default.
std::optional<int64_t> ParseRFC3339(std::string_view) { return std::nullopt; }

}  // namespace auth
