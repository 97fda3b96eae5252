#include "platform/system_tools.h"

namespace platform {

// The tool runner takes a bare name from the system folder alone.
std::string TaskTool() { return "schtasks.exe"; }
std::string RegistryTool() { return "reg.exe"; }

}  // namespace platform
