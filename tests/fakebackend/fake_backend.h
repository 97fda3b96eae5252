// A real backend stand-in for tests: an HTTP or HTTPS server on 127.0.0.1
// with the backend's routes. It checks every signed request exactly as the
// backend does (headers present, a 60-second timestamp window, nonce form
// and replay, the body digest, the HMAC compared in constant time), dates
// every reply (with a skew the test controls), records every request, and
// can be scripted while it runs. Never shipped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fakebackend {

struct Recorded {
  std::string method;
  std::string path;   // as sent, percent escapes kept
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool signedRequest = false;  // carried signature headers
  std::string verdict;         // "" when the signature verified, else the refusal
  bool scripted = false;       // answered by a scripted reply or a mode, not by the route
  std::string Header(const std::string& name) const;
};

// One scripted reply, served instead of the route's own answer; with
// status 0 the route answers as usual, after the delay and `before`.
struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delayMs = 0;       // wait before answering
  int trickleMs = 0;     // send the body a byte at a time, spread over this long
  bool verify = true;    // still check the signature first (a refusal wins)
  // Runs on the server's thread after the delay, before the reply goes:
  // what a test does while the client waits for this answer.
  std::function<void()> before;
};

// Who answers in place of the backend's own routes: the backend itself, a
// thing that stands between the agent and the backend (a maintenance page,
// a proxy, a captive portal, a load balancer, a CDN), a reply cut short, or
// the backend refusing every request one way. A scripted reply still comes
// first.
enum class Mode {
  kBackend,       // the routes as usual
  kMaintenance,   // 200 text/html maintenance page (error_page ... =200)
  kProxyBlock,    // a TLS-inspecting proxy's block page: 403 text/html
  kProxyAuth,     // a proxy asking for its own sign-in: 407 text/html
  kCaptivePortal, // 302 to the portal's sign-in page on another host
  kBadGateway,    // a load balancer's 502 text/html
  kUnavailable,   // a load balancer's 503 text/html, Retry-After 30
  kNotFoundPage,  // a front's default site: 404 text/html
  kCdn,           // a CDN's origin error: 522 text/html, Server: cloudflare
  kCut,           // the route's own reply, its body cut half-way
  kReplay,        // 401 {"error":"replay_detected"}
  kForbidden,     // 403 {"error":"agent_disabled"}
  kGone,          // 410 {"error":"agent_revoked"}
  kThrottled,     // 429 {"error":"rate_limited"}, Retry-After 120
};
// "backend", "maintenance", "proxy-block", "proxy-auth", "captive-portal",
// "bad-gateway", "unavailable", "not-found-page", "cdn", "cut", "replay",
// "forbidden", "gone", "throttled".
const std::vector<std::pair<std::string, Mode>>& Modes();
std::optional<Mode> ModeNamed(const std::string& name);

struct Agent {
  std::string token;
  std::string secret;
  bool revoked = false;
};

// Whether the fake of this build can serve TLS itself. The Windows build's
// fake is plain HTTP: its tests that need TLS reach the Linux build's fake,
// which tests/fakebackend/with_fake.sh starts beside Wine.
#ifdef _WIN32
inline constexpr bool kServesTls = false;
#else
inline constexpr bool kServesTls = true;
#endif

// The certificate a TLS fake presents: one its CA (CaFile) signed for
// 127.0.0.1 and localhost; the same run out a day ago; one for another host
// only; or one for 127.0.0.1 and localhost that a CA nobody trusts signed.
enum class Cert { kValid, kExpired, kOtherHost, kUnknownAuthority };

struct Options {
  bool tls = false;
  Cert cert = Cert::kValid;
  int windowSeconds = 60;
  std::string shopId = "shop-1";
  std::string shopName = "Main St Collision";
  std::string facilityId = "FAC-9";
  std::string expiresAt;  // "" : 90 days from now; "-": leave out
  std::string pathPrefix;  // served under this prefix ("/api"); signatures cover it
  // A renewal issues a new agent token as well as a new secret; the old
  // token is then no longer accepted.
  bool renewNewToken = false;
  // When set, "POST /.control" hands its body (one command line) here and
  // replies with the text returned, unsigned: how a program that cannot
  // reach the fake's standard input (one under Wine) scripts it.
  std::function<std::string(const std::string&)> control;
};

class FakeBackend {
 public:
  explicit FakeBackend(Options opts = {});
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string BaseUrl() const;
  int Port() const { return port_; }
  // The test CA that signed the server certificate (HTTPS only).
  static std::string CaFile();

  // The backend's clock runs this far ahead of the machine's.
  void SetSkew(std::chrono::seconds skew);
  void AddUser(const std::string& email, const std::string& password);
  // Adds an agent the backend knows, as if registered earlier.
  void AddAgent(const std::string& token, const std::string& secret);
  void Revoke(const std::string& token);
  void Hold(const std::string& digest);
  bool Holds(const std::string& digest) const;
  // Replies served, one per request, for "METHOD /path" (the path without
  // the digest for the pre-check: "HEAD /v1/ingest/bms/"), before the
  // route's own behaviour comes back.
  void Script(const std::string& route, Reply reply);
  // Drops every scripted reply not yet served.
  void ClearScripts();
  // A request body on this route is read up to `after` bytes, then the
  // server stops reading for `pause`.
  void StallBody(const std::string& route, size_t after, std::chrono::milliseconds pause);
  // Every request on route ("METHOD /path" as for Script; empty: every
  // route) is answered as the mode says until another mode is set.
  void SetMode(Mode mode, const std::string& route = "");
  // Extra reply headers on every reply (tests of redirects and dates).
  void SetReplyHeader(const std::string& route, const std::string& name, const std::string& value);

  std::vector<Recorded> Requests() const;
  size_t Count(const std::string& method, const std::string& pathPrefix) const;
  std::vector<std::string> Sessions() const;
  std::map<std::string, std::string> Stored() const;  // PUT bodies by path
  std::vector<Agent> Agents() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

// Independent of the product's crypto: used to check what it computes.
std::string Sha256Hex(const std::string& data);
std::string HmacSha256Hex(const std::string& key, const std::string& data);
// IMF-fixdate of a Unix time in seconds.
std::string HttpDate(int64_t unixSeconds);
// The UTC calendar time of a Unix time.
std::tm UtcTime(std::time_t t);

}  // namespace fakebackend
