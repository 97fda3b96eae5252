// Facts about this machine and process.
#pragma once

#include <string>

#include "base/error.h"

namespace platform {

// The machine's host name.
base::Result<std::string> HostName();
// The absolute path of the running program.
base::Result<std::string> ExecutablePath();
// This process's id.
int ProcessId();

}  // namespace platform
