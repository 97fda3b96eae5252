// Durations as the system writes them in files and messages: Go's
// time.Duration text ("30m0s", "1.5s", "350ms", "0s") and its parser.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

using Duration = std::chrono::nanoseconds;

// "1h2m3s", "1.5s", "350ms", "1.5µs", "7ns", "0s", "-1m30s". Hours are never
// turned into days and fractions drop trailing zeros.
std::string FormatDuration(Duration d);

// Parses a signed sequence of decimal numbers with optional fractions and
// units (ns, us, µs, μs, ms, s, m, h); a lone "0" is zero. Errors read
// `time: invalid duration "x"`, `time: missing unit in duration "x"` or
// `time: unknown unit "u" in duration "x"`.
Result<Duration> ParseDuration(std::string_view s);

// d rounded to a multiple of m, halves away from zero; m <= 0 returns d.
Duration RoundDuration(Duration d, Duration m);
// d truncated toward zero to a multiple of m; m <= 0 returns d.
Duration TruncateDuration(Duration d, Duration m);

}  // namespace base
