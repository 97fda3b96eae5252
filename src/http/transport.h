// What every transport of client.h shares, whichever library moves the
// bytes: how a request is named in its errors and which proxy, if any, the
// environment asks for.
#pragma once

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

}  // namespace http
