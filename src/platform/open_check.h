// Whether a file opens for reading right now. On Windows a file that its
// writer still holds without sharing fails here, which is how a reader
// tells an export that is still being written.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace platform {

// Opens path for reading and closes it at once. Never blocks (a pipe or a
// device does not wait for a writer) and never follows a link; anything
// but a regular file fails. Errors read "open PATH: ...".
base::Status CheckOpen(const std::string& path);

// The open check as a value, so a test can stand in for a file another
// process holds.
using OpenChecker = std::function<base::Status(const std::string& path)>;

}  // namespace platform
