// Reading a password from the console without showing it.
#pragma once

#include <string>

#include "base/error.h"

namespace platform {

// Reads one line from the console with echo off and restores the console.
// Nothing is shown, not even the line end typed, so the caller ends the
// prompt's line, once, whether the read worked or not. Fails when standard
// input is not a console (piped input, a service).
base::Result<std::string> ReadPasswordNoEcho();

}  // namespace platform
