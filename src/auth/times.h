// The few time texts the sign-in client reads and writes, as Unix
// nanoseconds (0: absent).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace auth {

// RFC 3339 ("2026-05-01T10:00:00Z", "...-05:00", fractions allowed).
std::optional<int64_t> ParseRFC3339(std::string_view text);

}  // namespace auth
