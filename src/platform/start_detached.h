// Starting a program that outlives us and is never waited for (a browser
// window, the system's handler for an address). It gets no console, empty
// standard streams, none of our descriptors and a session of its own, so
// stopping us leaves it running.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// Starts program (looked up on PATH unless it holds a path separator) with
// args and returns once it has started. Fails with the lookup error or
// "fork/exec PATH: CAUSE" when it cannot be started.
base::Status StartDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
