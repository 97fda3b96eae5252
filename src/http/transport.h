// What every transport of client.h shares, whichever library moves the
// bytes: how a request is named in its errors and which proxy, if any, the
// environment asks for.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "http/url.h"

namespace http {

// The method as Go's client spells it in an error: "Put", "Post", "Head".
std::string GoMethod(std::string_view method);

// The proxy address the environment names for target, Go's way:
// HTTPS_PROXY for https and HTTP_PROXY for http (upper case first, then
// lower), none for a loopback host or a host that NO_PROXY names ("*", a
// host, or a domain and its subdomains, with or without a leading dot).
// Empty when the request goes direct.
std::string ProxyFor(const Url& target);

// The machine's own proxy for target (on Windows its WinHTTP settings); ""
// for none.
using MachineProxy = std::function<std::string(const Url& target)>;

// The proxy a request to target goes through: the environment's when it
// names one (HTTPS_PROXY, HTTP_PROXY, with NO_PROXY), else the machine's;
// never one for a loopback host. machine may be empty.
std::string ChooseProxy(const Url& target, const MachineProxy& machine);

// The proxy for target from a proxy list and bypass list as Windows keeps
// them (`netsh winhttp set proxy`, the Internet settings): the list is
// "host:port" for every scheme or entries "scheme=host:port", separated by
// ";" or blanks; the bypass list holds host patterns with "*" and
// "<local>" (every host name without a dot), separated the same way. ""
// when the list names none for target's scheme or the bypass covers it.
std::string FromProxyList(std::string_view list, std::string_view bypass, const Url& target);

// The proxy address as written into messages: scheme, host and port, never
// a user name or password. "http://" is assumed where no scheme is given.
std::string ProxyShown(std::string_view proxy);

// What a failed request through proxy reads: answer is the proxy's status
// for the tunnel, 0 when it could not be reached at all (why says how).
//   0    "the proxy ADDR cannot be reached: WHY"
//   407  "the proxy ADDR wants a user name and password (407 Proxy
//        Authentication Required)", or "... did not accept the user name
//        and password given for it (407 ...)" when the address carries them
//   else "the proxy ADDR refused the connection to HOST (403 Forbidden)"
std::string ProxyFailure(std::string_view proxy, int answer, const Url& target, std::string_view why = "");

}  // namespace http
