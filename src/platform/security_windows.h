// The security descriptor that SetAccessList and SetOwner give a path,
// built in memory and written in the system's descriptor language (SDDL),
// such as "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)". Wine accepts access
// lists but keeps none on disk, so tests read the descriptor here. Windows
// only.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/security.h"

namespace platform {

base::Result<std::string> DescriptorText(const std::string& owner, const AccessList& list, bool isProtected);

}  // namespace platform
