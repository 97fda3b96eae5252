// The panel's own view of one HTTP exchange, independent of the server
// library: the route table, the guard and the handlers work on these, so the
// desktop window can answer its web view's requests in process and tests
// can call handlers without a socket.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"

namespace web {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;      // "GET", "POST", ...
  std::string path;        // decoded, without the query
  Pairs query;             // decoded query parameters in order
  Pairs headers;           // as received
  std::string body;
  std::string remoteAddr;  // the peer's IP text; empty for an in-process call
  base::Context ctx = base::Context::Background();  // ends when the panel shuts down

  // The first value of a query parameter; empty when absent.
  std::string Query(std::string_view name) const;
  // The first header of that name, compared without regard to case; empty
  // when absent.
  std::string Header(std::string_view name) const;
};

struct Response {
  int status = 200;
  Pairs headers;
  std::string body;

  // Replaces every header of that name (case ignored) by one with value.
  void SetHeader(std::string_view name, std::string_view value);
  std::string Header(std::string_view name) const;
};

using HandlerFunc = std::function<void(const Request&, Response&)>;

// The headers every reply of the panel carries, its own refusals included:
// never stored, never sniffed, never framed.
inline constexpr std::pair<std::string_view, std::string_view> kReplyHeaders[] = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
    {"X-Frame-Options", "DENY"},
};

// A JSON reply: Content-Type "application/json", the text and a line feed.
void writeJSON(Response& res, std::string_view json, int status = 200);
// A plain-text error reply: the message and a line feed.
void writeError(Response& res, int status, std::string_view message);
// The reply for a path no route takes: 404 "404 page not found".
void notFound(Response& res);

}  // namespace web
