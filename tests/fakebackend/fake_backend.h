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

struct Options {
  bool tls = false;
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
  // A request body on this route is read up to `after` bytes, then the
  // server stops reading for `pause`.
  void StallBody(const std::string& route, size_t after, std::chrono::milliseconds pause);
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
