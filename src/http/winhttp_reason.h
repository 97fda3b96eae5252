// The reason a Windows HTTP request failed, worded as the Linux build words
// the same failure where one fits ("connection reset by peer"), for the
// WinHTTP codes and the Winsock codes WinHTTP passes on; any other code as
// "WinHTTP error N". Windows build only.
#pragma once

#include <cstdint>
#include <string>

namespace http {

std::string WinHttpReason(uint32_t code);

}  // namespace http
