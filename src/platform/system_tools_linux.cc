/*
 * Names the system tools as the tool runner looks them up on PATH.
 */
#include "platform/system_tools.h"

namespace platform {

std::string TaskTool() { return "schtasks"; }
std::string RegistryTool() { return "reg.exe"; }

}  // namespace platform
