// Our small HTTP client seam. The core builds a Request, hands it to a
// Client and gets a Response back; which library moves the bytes is the
// implementation's business (libcurl on Linux, in http_curl.cc only; WinHTTP
// on Windows, in http_windows.cc only).
//
// Every Client:
//   - verifies certificates against the system roots (on Linux SSL_CERT_FILE
//     and SSL_CERT_DIR are honoured; on Windows the machine's root store is
//     the only source) and speaks TLS 1.2 or later; there is no switch that
//     turns checks off;
//   - takes proxies from the environment (HTTPS_PROXY, HTTP_PROXY, NO_PROXY,
//     upper or lower case), but never for a loopback host;
//   - follows redirects only as the Options allow;
//   - stops a request within a few milliseconds once `cancelled` reports an
//     error, and fails with an error that wraps it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"

namespace http {

// Header fields in the order they were added; names compare without regard
// to case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };
  // The first value of name, or empty text.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every earlier value of name.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  const std::vector<Field>& Fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// Returns the cancellation error once the caller's work has been called
// off (a cancelled context, a passed deadline), else nothing.
using CancelCheck = std::function<std::optional<base::Error>()>;

// The check for a context: its cause once it is done.
CancelCheck CancelOn(const base::Context& ctx);

struct Request {
  std::string method = "GET";
  std::string url;  // absolute http or https address
  Headers headers;
  // The exact bytes sent; the caller keeps them alive for the call. Sent
  // with a Content-Length; never copied.
  std::string_view body;
  bool hasBody = false;  // false: no body and no Content-Length
  CancelCheck cancelled;
  // Called whenever the transport takes n (> 0) body bytes, and once with 0
  // when the whole body has been taken.
  std::function<void(size_t n)> onBodyProgress;
  // When set, the reply body is handed here piece by piece instead of being
  // kept in Response::body (Options::maxBody still bounds the bytes handed
  // over); status is the reply's status code. Returning false stops the
  // transfer, and Do fails.
  std::function<bool(int status, std::string_view data)> onReplyBody;
};

struct Options {
  base::Duration timeout{0};                // the whole exchange; 0: none
  base::Duration responseHeaderTimeout{0};  // after the body is sent; 0: none
  int maxRedirects = 0;                     // 0: a redirect is returned as is
  size_t maxBody = static_cast<size_t>(-1); // bytes of the reply body kept
};

struct Response {
  int status = 0;
  std::string statusText;  // "404 Not Found"
  Headers headers;
  std::string body;  // at most Options::maxBody bytes
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends the request. A transport failure reads like Go's client:
  // `Put "https://host/path?...": <reason>`, the address as RedactUrl shows
  // it (no user-info, no agent token in the path, no query), the reason in
  // failure.h's words wherever it is one of those, alike on every platform.
  virtual base::Result<Response> Do(const Request& req, const Options& opts) = 0;
};

// The platform's client.
std::shared_ptr<Client> NewClient();

// The standard reason phrase of a status code ("Not Found"), or empty text.
std::string StatusText(int code);
// "404 Not Found" (just "599" for a code without a phrase).
std::string StatusLine(int code);

// The error of a request that ran past its own time limit.
extern const base::Error ErrTimeout;

}  // namespace http
