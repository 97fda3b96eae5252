// Host and port texts as the panel meets them: the listen address it is
// given and the Host, Origin and Referer headers of requests it judges.
// Parsing follows the usual network-address rules (dotted IPv4, RFC 4291
// IPv6 with "::" and an embedded IPv4 tail); nothing here resolves a name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace web {

// "host:port" or "[v6]:port" split into host (brackets removed) and port.
// Fails with "address ADDR: missing port in address", "... too many colons
// in address", "... missing ']' in address", "... unexpected '[' in address"
// or "... unexpected ']' in address".
base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view addr);

// host and port joined by a colon; an IPv6 host goes inside brackets.
std::string joinHostPort(std::string_view host, std::string_view port);

// The 16-byte form of an IP literal (IPv4 as ::ffff:a.b.c.d); none for
// anything else, names included. IPv4 parts are decimal without leading
// zeros.
std::optional<std::array<uint8_t, 16>> parseIP(std::string_view text);

// True for 127.0.0.0/8 (also when mapped into IPv6) and ::1.
bool isLoopbackIP(const std::array<uint8_t, 16>& ip);

// The host part of a Host header value: without the port and without the
// brackets of an IPv6 literal.
std::string hostOnly(std::string_view hostport);

}  // namespace web
