// The general uploader: one HTTP request per document with an overall time
// limit, a watchdog that abandons an upload whose body has stopped moving,
// a content type chosen from the document's name, an optional signing hook,
// and a failure record (StatusError) that keeps the reply's status, body
// and Retry-After.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "http/client.h"

namespace ship {

struct Target {
  std::string URL;
  bool AppendName = false;
  std::string ContentType;  // empty: chosen from the name
  std::map<std::string, std::string> Headers;
  base::Duration Timeout{0};          // whole upload; 30 minutes when <= 0
  base::Duration Stall{0};            // body without progress; 60 seconds when <= 0
  base::Duration ResponseTimeout{0};  // reply headers once sent; 5 minutes when <= 0
  bool Gzip = false;
  bool Insecure = false;  // permit plain http
  std::string Method;     // "PUT" when empty
  // Called on the finished request with the exact body just before sending.
  std::function<base::Outcome(http::Request& req, std::string_view body)> Sign;
};

// What one upload that got a reply saw.
struct Result {
  std::string Name;
  std::string URL;  // the address used, query shown as "..."
  int Status = 0;
  int64_t Bytes = 0;  // sent, after compression
  int64_t Raw = 0;    // the document's own length
  base::Duration Took{0};
  std::string Body;  // at most 8192 bytes of a successful reply
  http::Headers Header;
};

// A reply outside 200..299.
struct StatusError {
  std::string Name;
  int Status = 0;
  std::string Body;  // at most 8192 bytes, trimmed
  base::Duration After{0};

  // "uploading NAME: 503 Service Unavailable: BODY" (body cut at 512 bytes + "...").
  std::string Error() const;
  // 400..499 except 408 and 429: retrying will not help.
  bool Terminal() const;
};

// The error carrying a StatusError (found again with As<StatusError>).
base::Error MakeStatusError(StatusError se);
// True when err holds a terminal StatusError.
bool Terminal(const base::Error& err);
// The After of a StatusError held in err, else zero.
base::Duration RetryAfter(const base::Error& err);
// The longest wait a Retry-After can ask for: the delivery backoff's own
// longest, so that a reply cannot park a document for days (or, with a
// number too large to hold, for a century).
inline constexpr base::Duration kMaxRetryAfter = std::chrono::minutes(15);
// A Retry-After value: whole seconds, or an HTTP date counted from
// nowUnixNanos; at most kMaxRetryAfter.
base::Duration ParseRetryAfter(std::string_view value, int64_t nowUnixNanos);

class Uploader {
 public:
  // Refuses a blank address ("no upload URL"), one that does not parse
  // ("upload URL: ..."), plain http without Insecure, and other schemes.
  static base::Result<Uploader> New(Target t);

  // Uploads body under name. *out (when given) is filled whenever a reply
  // arrived, also a failing one. A reply outside 200..299 gives a
  // StatusError; a body that stops moving for Stall gives "uploading NAME: no
  // data moved for 1m0s; connection appears dead".
  base::Outcome Upload(const base::Context& ctx, std::string_view name, std::string_view body,
                      Result* out = nullptr) const;

  void SetClient(std::shared_ptr<http::Client> c) { client_ = std::move(c); }
  const Target& target() const { return target_; }

 private:
  Uploader() = default;
  Target target_;
  std::shared_ptr<http::Client> client_;
};

// The content type for a document name when the target names none.
std::string ContentTypeFor(std::string_view name);
// The address with name appended to its path (clean of empty and dot segments).
std::string AppendToPath(const std::string& url, std::string_view name);

}  // namespace ship
