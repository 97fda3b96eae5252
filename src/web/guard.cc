/*
 * Wraps handlers in checks that decide whether a request may reach them: loopbackOnly looks at the
 * Host header and the peer address, while guard and guardMutations look at the method and at
 * sameOrigin. sameOrigin first refuses the content types a plain form sends. It then judges the
 * Origin header, or the Referer without one, with isOwnOrigin, which compares scheme, port and
 * host with the listener's address. An empty remoteAddr marks a request as in process, and only
 * there does the https page under kShellHost count as the panel's own.
 */
#include "web/guard.h"

#include "base/text.h"
#include "http/url.h"
#include "web/address.h"

namespace web {

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == kShellHost) return true;
  auto ip = parseIP(host);
  return ip && isLoopbackIP(*ip);
}

bool isOwnOrigin(std::string_view text, std::string_view ownAddr) {
  auto u = http::ParseUrl(text);
  if (!u || u->hasUser) return false;
  if (u->scheme == kShellScheme) return u->host == kShellHost;
  if (u->scheme != "http") return false;
  auto own = splitHostPort(ownAddr);
  if (!own) return false;
  std::string port = u->Port();
  if ((port.empty() ? "80" : port) != own->second) return false;
  auto ownIP = parseIP(own->first);
  if (!ownIP) return false;
  const std::string host = u->Hostname();
  // "localhost" names both 127.0.0.1 and ::1, so a browser reaches the
  // listener under it on either.
  if (host == "localhost") return *ownIP == *parseIP("127.0.0.1") || *ownIP == *parseIP("::1");
  // Any other name must be an IP literal equal to the listener's own, so a different loopback
  // address is foreign.
  auto ip = parseIP(host);
  return ip && *ip == *ownIP;
}

namespace {

// An address on the desktop window's page as WebView2 serves it.
bool isShellWebPage(std::string_view text) {
  auto u = http::ParseUrl(text);
  return u && !u->hasUser && u->scheme == "https" && u->host == kShellHost;
}

}  // namespace

bool sameOrigin(const Request& req, std::string_view ownAddr) {
  std::string ct = req.Header("Content-Type");
  // Parameters after ';' are cut, and case and spaces are dropped, so "Multipart/Form-Data;
  // boundary=x" counts as a form type.
  if (size_t semi = ct.find(';'); semi != std::string::npos) ct.resize(semi);
  ct = base::ToLower(base::TrimSpace(ct));
  // What a form on any page may post without the browser asking first.
  if (ct == "text/plain" || ct == "multipart/form-data" || ct == "application/x-www-form-urlencoded") return false;
  auto own = [&](std::string_view text) {
    return isOwnOrigin(text, ownAddr) || (req.remoteAddr.empty() && isShellWebPage(text));
  };
  if (std::string origin = req.Header("Origin"); !origin.empty()) return own(origin);
  if (std::string referer = req.Header("Referer"); !referer.empty()) return own(referer);
  return true;
}

HandlerFunc guard(HandlerFunc h, std::string ownAddr) {
  return [h = std::move(h), own = std::move(ownAddr)](const Request& req, Response& res) {
    // The method is checked before the origin, so a foreign GET gets 405 rather than 403.
    if (req.method != "POST") return writeError(res, 405, "POST required");
    if (!sameOrigin(req, own)) return writeError(res, 403, kForeignRequest);
    h(req, res);
  };
}

HandlerFunc guardMutations(HandlerFunc h, std::string ownAddr) {
  return [h = std::move(h), own = std::move(ownAddr)](const Request& req, Response& res) {
    if (req.method != "GET" && !sameOrigin(req, own)) return writeError(res, 403, kForeignRequest);
    h(req, res);
  };
}

HandlerFunc loopbackOnly(HandlerFunc h) {
  return [h = std::move(h)](const Request& req, Response& res) {
    std::string host = req.Header("Host");
    if (!host.empty() && !isLoopbackHost(hostOnly(host))) return writeError(res, 403, kForeignRequest);
    if (!req.remoteAddr.empty()) {
      auto ip = parseIP(req.remoteAddr);
      if (!ip || !isLoopbackIP(*ip)) return writeError(res, 403, kForeignRequest);
    }
    h(req, res);
  };
}

}  // namespace web
