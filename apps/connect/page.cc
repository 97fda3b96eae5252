/*
 * Answers web view requests in process with the panel's handler. pageRequest builds a panel
 * request from the raw address: the method defaults to GET, the path is percent-decoded and falls
 * back to "/", and the query is split into decoded pairs. pageHandler wraps a handler as a
 * platform callback. Each call builds the request, runs the handler, and copies status, reason
 * text, headers and body into the platform's response.
 */
#include "page.h"

#include "http/client.h"
#include "http/url.h"

namespace window {
namespace {

// Returns the value of one hex digit in either case, or -1 for any other character; unescape
// treats -1 as a broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; in a query "+" is a blank. A broken escape is
// kept as written.
std::string unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    // An escape needs two characters after the '%'. In "a%4" (size 3, i = 1) the test 3 < 3 fails,
    // so the '%' is copied as written.
    if (c == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // The two digits form one byte: "%41" gives 4*16 + 1 = 65.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // Only a query turns "+" into a blank; in a path it stays "+".
    out.push_back(query && c == '+' ? ' ' : c);
  }
  return out;
}

web::Pairs parseQuery(std::string_view raw) {
  web::Pairs out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    // Steps past the '&'. With none left the rest becomes empty, so this part is the last.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Empty parts, from "&&" or a trailing "&", are dropped.
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    // A part without '=' gives an empty value. "a=b=c" gives key "a" and value "b=c". Repeated
    // keys are all kept, in order.
    std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    out.emplace_back(unescape(key, true), unescape(value, true));
  }
  return out;
}

}  // namespace

web::Request pageRequest(const platform::PageRequest& in, const base::Context& ctx) {
  web::Request r;
  r.method = in.method.empty() ? "GET" : in.method;
  r.path = "/";
  if (auto u = http::ParseUrl(in.uri)) {
    // The path is decoded without the '+' rule. An empty path, or an address that does not parse,
    // keeps "/".
    if (!u->path.empty()) r.path = unescape(u->path, false);
    r.query = parseQuery(u->rawQuery);
  }
  r.headers = in.headers;
  r.body = in.body;
  r.ctx = ctx;
  return r;
}

platform::PageHandler pageHandler(web::HandlerFunc h, base::Context ctx) {
  return [h = std::move(h), ctx](const platform::PageRequest& in, platform::PageResponse& out) {
    web::Response res;
    // The reason text is derived from whatever status the handler set.
    h(pageRequest(in, ctx), res);
    out.status = res.status;
    out.reason = http::StatusText(res.status);
    out.headers = std::move(res.headers);
    out.body = std::move(res.body);
  };
}

}  // namespace window
