// The reason a Windows HTTP request failed, in the wording both clients
// share (failure.h) where the failure is one of those, for the WinHTTP codes
// and the Winsock codes WinHTTP passes on; any other code as "WinHTTP error
// N". Windows build only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/failure.h"

namespace http {

// The failure that code stands for. A secure failure is told apart by the
// flags WinHTTP reported with WINHTTP_CALLBACK_STATUS_SECURE_FAILURE (0
// when none came): the unknown authority, then revocation, then the dates,
// then the name, as the Linux check finds them. None for a code that is not
// one of failure.h's.
std::optional<Failure> WinHttpFailure(uint32_t code, uint32_t secureFlags = 0);

// The reason as written after the request's address; host is the host the
// request went to.
std::string WinHttpReason(uint32_t code, std::string_view host, uint32_t secureFlags = 0);

}  // namespace http
