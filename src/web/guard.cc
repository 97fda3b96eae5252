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

bool isLoopbackURL(std::string_view text) {
  auto u = http::ParseUrl(text);
  if (!u) return false;
  return isLoopbackHost(u->Hostname());
}

bool sameOrigin(const Request& req) {
  std::string ct = req.Header("Content-Type");
  if (size_t semi = ct.find(';'); semi != std::string::npos) ct.resize(semi);
  ct = base::ToLower(base::TrimSpace(ct));
  // What a form on any page may post without the browser asking first.
  if (ct == "text/plain" || ct == "multipart/form-data" || ct == "application/x-www-form-urlencoded") return false;
  if (std::string origin = req.Header("Origin"); !origin.empty()) return isLoopbackURL(origin);
  if (std::string referer = req.Header("Referer"); !referer.empty()) return isLoopbackURL(referer);
  return true;
}

HandlerFunc guard(HandlerFunc h) {
  return [h = std::move(h)](const Request& req, Response& res) {
    if (req.method != "POST") return writeError(res, 405, "POST required");
    if (!sameOrigin(req)) return writeError(res, 403, kForeignRequest);
    h(req, res);
  };
}

HandlerFunc guardMutations(HandlerFunc h) {
  return [h = std::move(h)](const Request& req, Response& res) {
    if (req.method != "GET" && !sameOrigin(req)) return writeError(res, 403, kForeignRequest);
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
