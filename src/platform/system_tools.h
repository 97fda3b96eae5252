// The system's own programs that the service runs, as this platform names
// them. On Windows the tool runner takes them from the system folder alone,
// so a program of the same name in our own folder or on PATH is never run in
// their place; Linux looks the same names up on PATH, where tests put their
// fake tools first. (The installer is named by platform/installer.h.)
#pragma once

#include <string>

namespace platform {

// The task scheduler's command line ("schtasks").
std::string TaskTool();
// The registry's command line ("reg.exe").
std::string RegistryTool();

}  // namespace platform
