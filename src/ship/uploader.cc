/*
 * Sends one named body to an HTTP endpoint, optionally gzip-compressed and signed, and turns a
 * non-2xx reply into a typed StatusError. Callers can ask a StatusError whether the failure is
 * terminal and how long Retry-After says to wait. Uploader::New checks the address scheme and
 * fills in default timeouts. Upload builds the address, payload and request, then runs the request
 * under an overall timeout. Meanwhile a watchdog thread cancels it when the body stops moving for
 * the stall interval. The transport's progress callback and the watchdog share one Progress record
 * under its mutex.
 */
#include "ship/uploader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/clock.h"
#include "base/gofmt.h"
#include "http/url.h"
#include "http/date.h"
#include "zip/zip_writer.h"

namespace ship {
namespace {

// This is passed to the client as the most reply body to take in.
constexpr size_t kBodyLimit = 8192;

// Go's path.Clean of a URL path.
std::string cleanPath(std::string_view p) {
  // Worked examples: "/a/./b/../c" gives "/a/c", and "/a/" gives "/a". A rooted "/.." gives "/",
  // "a/../../b" gives "../b", and "" gives ".".
  bool rooted = p.starts_with("/");
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The loop uses "<=" so the text after the last slash, or the whole string when there is no
  // slash, is still taken as a segment. On that final pass j equals the size, and i moves past it
  // to end the loop.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(seg);
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// Characters a name may carry into a path unescaped.
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// p with every byte a path may not carry percent-escaped. With keepEscapes
// a "%" that starts an escape stays as it is: the address's own path comes
// escaped already, and escaping it again would name another path.
std::string escapePath(std::string_view p, bool keepEscapes) {
  // Worked examples: "a b" becomes "a%20b". With keepEscapes, "x%2Fy" is left as it is; without
  // it, the same text becomes "x%252Fy".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < p.size(); i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    const bool escape = c == '%' && keepEscapes && i + 2 < p.size() && isHexDigit(p[i + 1]) && isHexDigit(p[i + 2]);
    if (escape || std::isalnum(c) ||
        std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      // The high nibble is written before the low one, in upper-case hex: byte 0xE9 becomes "%E9".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The body's progress, shared by the transport's reads and the watchdog.
struct Progress {
  // last is the time of the latest body read, and finished is set once a read reports zero bytes.
  // stop is set only by stopWatchdog. stalled is written by the watchdog and read after it has
  // been joined.
  std::mutex mu;
  std::condition_variable cv;
  std::chrono::steady_clock::time_point last;
  bool finished = false;
  bool stop = false;
  std::atomic<bool> stalled{false};
};

}  // namespace

// The result reads "uploading NAME: STATUS TEXT", plus ": BODY" when a body exists. A body longer
// than 512 bytes is cut to 512 bytes and followed by "...".
std::string StatusError::Error() const {
  std::string s = fmt::format("uploading {}: {} {}", Name, Status, http::StatusText(Status));
  if (!Body.empty()) {
    // A reply may echo the address it refused, signature, password and all.
    s += ": ";
    s += http::RedactAddresses(Body.size() > 512 ? Body.substr(0, 512) + "..." : Body);
  }
  return s;
}

// Every 4xx except 408 and 429 is terminal: 404 is terminal, while 429 and 503 are not.
bool StatusError::Terminal() const { return Status >= 400 && Status <= 499 && Status != 408 && Status != 429; }

// The message is built before se is moved into the error, and As<StatusError> later finds se
// there.
base::Error MakeStatusError(StatusError se) {
  std::string msg = se.Error();
  return base::Error::Typed(std::move(se), std::move(msg));
}

bool Terminal(const base::Error& err) {
  const StatusError* se = err.As<StatusError>();
  return se && se->Terminal();
}

base::Duration RetryAfter(const base::Error& err) {
  const StatusError* se = err.As<StatusError>();
  return se ? se->After : base::Duration(0);
}

// Worked examples: "120" gives 120 s, "+30" gives 30 s and "-5" gives zero. Thirteen digits give
// kMaxRetryAfter. An HTTP date 90 s ahead gives 90 s, a date in the past gives zero, and text that
// is neither digits nor a date gives zero.
base::Duration ParseRetryAfter(std::string_view value, int64_t nowUnixNanos) {
  std::string v(base::TrimSpace(value));
  if (v.empty()) return base::Duration(0);
  bool digits = true;
  size_t start = (v[0] == '-' || v[0] == '+') ? 1 : 0;
  if (start == v.size()) digits = false;
  for (size_t i = start; i < v.size(); i++)
    if (v[i] < '0' || v[i] > '9') digits = false;
  const int64_t longest = std::chrono::duration_cast<std::chrono::seconds>(kMaxRetryAfter).count();
  if (digits) {
    if (v[0] == '-') return base::Duration(0);
    // More digits than the longest wait has cannot be shorter than it.
    if (v.size() - start > 12) return kMaxRetryAfter;
    return std::chrono::seconds(std::min<int64_t>(std::stoll(v.substr(start)), longest));
  }
  auto when = http::ParseDate(v);
  if (!when) return base::Duration(0);
  int64_t d = *when - nowUnixNanos;
  return d > 0 ? std::min(base::Duration(d), kMaxRetryAfter) : base::Duration(0);
}

// Suffixes are compared case-sensitively, so "a.XML" gets text/plain.
std::string ContentTypeFor(std::string_view name) {
  if (name.ends_with(".xml")) return "application/xml";
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".json")) return "application/json";
  return "text/plain; charset=utf-8";
}

std::string AppendToPath(const std::string& url, std::string_view name) {
  auto u = http::ParseUrl(url);
  if (!u) return url;
  u->path = cleanPath(escapePath(u->path, true) + "/" + escapePath(name, false));
  return u->String();
}

// Plain http is accepted only with Insecure, and any other scheme is refused. A zero or negative
// timeout gets its default: 30 min overall, 60 s stall, and 5 min for the reply's headers.
base::Result<Uploader> Uploader::New(Target t) {
  if (base::TrimSpace(t.URL).empty()) return base::Fail("no upload URL");
  auto u = http::ParseUrl(t.URL);
  if (!u) return base::Fail(base::Wrap(u.error(), "upload URL"));
  if (u->scheme == "http") {
    if (!t.Insecure)
      return base::Fail(
          "refusing to upload over plain http; use https, or pass the insecure flag if this is a local test endpoint");
  } else if (u->scheme != "https") {
    return base::Fail(fmt::format("upload URL scheme {} is not http or https", base::Quote(u->scheme)));
  }
  if (t.Timeout <= base::Duration(0)) t.Timeout = std::chrono::minutes(30);
  if (t.Stall <= base::Duration(0)) t.Stall = std::chrono::seconds(60);
  if (t.ResponseTimeout <= base::Duration(0)) t.ResponseTimeout = std::chrono::minutes(5);
  Uploader up;
  up.target_ = std::move(t);
  up.client_ = http::NewClient();
  return up;
}

base::Outcome Uploader::Upload(const base::Context& ctx, std::string_view name, std::string_view body,
                              Result* out) const {
  const Target& t = target_;
  std::string address = t.AppendName ? AppendToPath(t.URL, name) : t.URL;

  std::string packed;
  std::string_view payload = body;
  // When gzip is on, Bytes reports the compressed size and Raw the original size.
  if (t.Gzip) {
    auto z = zip::Gzip(body);
    if (!z) return base::Fail(base::WrapAs(z.error(), fmt::format("compressing {}: {}", name, z.error().Message())));
    packed = std::move(*z);
    payload = packed;
  }

  auto [uctx, cancel] = base::WithTimeout(ctx, base::RealClock(), t.Timeout);
  auto progress = std::make_shared<Progress>();
  progress->last = std::chrono::steady_clock::now();
  const base::Duration stall = t.Stall;
  // The watchdog wakes every quarter of the stall interval, or as soon as stop is set. With a 60 s
  // stall it checks every 15 s, so a stall is caught between 60 and 75 s after the last read. Once
  // the body is finished, waiting for the reply is not judged here.
  std::thread watchdog([progress, stall, uctx = uctx, cancel = cancel] {
    std::unique_lock<std::mutex> lock(progress->mu);
    for (;;) {
      progress->cv.wait_for(lock, stall / 4, [&] { return progress->stop; });
      if (progress->stop || uctx.Done()) return;
      if (!progress->finished && std::chrono::steady_clock::now() - progress->last > stall) {
        progress->stalled = true;
        lock.unlock();
        cancel();
        return;
      }
    }
  });
  // stop is set under the mutex so the wait's predicate sees it. This must run on every return
  // after the thread starts, since a std::thread still joinable when destroyed terminates the
  // program. It also cancels uctx.
  auto stopWatchdog = [&] {
    {
      std::lock_guard<std::mutex> lock(progress->mu);
      progress->stop = true;
    }
    progress->cv.notify_all();
    if (watchdog.joinable()) watchdog.join();
    cancel();
  };

  http::Request req;
  req.method = t.Method.empty() ? "PUT" : t.Method;
  req.url = address;
  req.headers.Set("Content-Type", t.ContentType.empty() ? ContentTypeFor(name) : t.ContentType);
  if (t.Gzip) req.headers.Set("Content-Encoding", "gzip");
  // Caller headers are set last, so they replace Content-Type or Content-Encoding.
  for (const auto& [k, v] : t.Headers) req.headers.Set(k, v);
  req.body = payload;
  req.hasBody = true;
  req.cancelled = http::CancelOn(uctx);
  req.onBodyProgress = [progress](size_t n) {
    std::lock_guard<std::mutex> lock(progress->mu);
    progress->last = std::chrono::steady_clock::now();
    if (n == 0) progress->finished = true;
  };
  // Sign runs after every header is set and gets the payload as sent, compressed when gzip is on.
  // If signing fails, the watchdog is stopped before returning.
  if (t.Sign) {
    if (auto st = t.Sign(req, payload); !st) {
      stopWatchdog();
      return base::Fail(base::WrapAs(st.error(), fmt::format("signing {}: {}", name, st.error().Message())));
    }
  }

  // The time taken runs to the reply's arrival, not to the end of its body,
  // which a slow server may trickle: its first bytes mark the arrival.
  std::optional<std::chrono::steady_clock::time_point> arrived;
  std::string replyBody;
  // The callback captures locals by reference; Do returns before they leave scope.
  req.onReplyBody = [&arrived, &replyBody](int, std::string_view data) {
    if (!arrived) arrived = std::chrono::steady_clock::now();
    replyBody.append(data);
    return true;
  };
  auto start = std::chrono::steady_clock::now();
  auto reply = client_->Do(req, {.responseHeaderTimeout = t.ResponseTimeout, .maxBody = kBodyLimit});
  // If no reply body arrives, the time taken runs to Do's return.
  auto took = arrived.value_or(std::chrono::steady_clock::now()) - start;
  if (reply) reply->body = std::move(replyBody);
  stopWatchdog();
  if (!reply) {
    // stalled is read after the join, so the watchdog's write is visible here. A failure caused by
    // the stall gets this message instead of the cancellation's own.
    if (progress->stalled)
      return base::Fail(base::WrapAs(reply.error(), fmt::format("uploading {}: no data moved for {}; connection appears dead",
                                                                name, base::FormatDuration(stall))));
    return base::Fail(base::Wrap(reply.error(), fmt::format("uploading {}", name)));
  }

  Result r;
  r.Name = std::string(name);
  r.URL = http::RedactUrl(address);
  r.Status = reply->status;
  r.Bytes = static_cast<int64_t>(payload.size());
  r.Raw = static_cast<int64_t>(body.size());
  r.Took = std::chrono::duration_cast<base::Duration>(took);
  r.Header = reply->headers;
  // For a 2xx reply the result carries the body. Other statuses fill in the result without it and
  // return a StatusError.
  if (reply->status >= 200 && reply->status <= 299) {
    r.Body = std::move(reply->body);
    if (out) *out = std::move(r);
    return {};
  }
  StatusError se;
  se.Name = std::string(name);
  se.Status = reply->status;
  se.Body = base::TrimSpace(reply->body);
  // The real clock supplies "now" for the date form of Retry-After.
  se.After = ParseRetryAfter(reply->headers.Get("Retry-After"), base::RealClock().NowUnixNanos());
  if (out) *out = std::move(r);
  return base::Fail(MakeStatusError(std::move(se)));
}

}  // namespace ship
