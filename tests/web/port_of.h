// The port of a listen address the panel reports ("127.0.0.1:8733").
#pragma once

#include <string>

#include "web/address.h"

namespace web::test {

inline int PortOf(const std::string& addr) { return std::stoi(splitHostPort(addr).value().second); }

}  // namespace web::test
