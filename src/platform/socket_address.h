// The IP text and port of a socket address, for both systems' socket
// layers. REQUIRES: the system's socket headers are included first.
#pragma once

#include <string>

namespace platform::detail {

inline bool addressOf(const sockaddr_storage& ss, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    if (!::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return false;
    port = ntohs(a.sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    if (!::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text)) return false;
    port = ntohs(a.sin6_port);
  } else {
    return false;
  }
  ip = text;
  return true;
}

}  // namespace platform::detail
