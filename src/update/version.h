// Release versions: dotted whole numbers ("2026.10.08") compared part by
// part as numbers, a missing part counting as 0.
#pragma once

#include <string_view>

#include "base/error.h"

namespace update {

// -1, 0 or 1 as a is older than, equal to or newer than b. Fails with a's
// reading error unchanged, or "running version: %w" for b's.
base::Result<int> CompareVersions(std::string_view a, std::string_view b);

// The check alone: "empty version", or "%q is not a dotted numeric version".
base::Outcome CheckVersion(std::string_view v);

}  // namespace update
