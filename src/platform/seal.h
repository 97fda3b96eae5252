// Machine-scope sealing of small secrets: any account on this machine can
// open what another sealed, a sealed value copied to another machine cannot
// be opened, and nothing is ever kept in the clear. Windows uses DPAPI in
// machine scope; Linux uses AES-256-GCM under a random per-machine key that
// lives outside the configuration directory.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// Seals value (which may be empty). Fails when the machine key can be
// neither read nor created; there is no unprotected fallback.
base::Result<std::string> Seal(std::string_view value);

// Opens a sealed value. A value sealed on another machine, cut or altered
// fails.
base::Result<std::string> Unseal(std::string_view sealed);

// How the secret is held, for the enrolment command and the panel to print
// ("Windows DPAPI, machine scope (...)" on Windows).
std::string SecretProtection();

}  // namespace platform
