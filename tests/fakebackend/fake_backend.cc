#include "fakebackend/fake_backend.h"

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakebackend/one_request.h"

namespace fakebackend {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The mutex guards the one shared generator, since handlers run on server threads; each byte
// becomes two lowercase digits, so randomHex(16) gives 32 characters.
std::string randomHex(size_t bytes) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; i++) {
    unsigned v = static_cast<unsigned>(rng() & 0xff);
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

struct Certs {
  std::string dir, ca, cert, key;
  std::string expired, otherHost, unknownCa;  // server certificates that fail their check
};

// A CA and a server certificate for 127.0.0.1 and localhost, made once per
// test process with the openssl tool.
const Certs& certs() {
  // call_once makes concurrent first callers wait while openssl runs a single time.
  static Certs c;
  static std::once_flag once;
  std::call_once(once, [] {
    // The random tag keeps each process's folder and CA names apart.
    std::string tag = randomHex(6);
    fs::path dir = fs::temp_directory_path() / ("ostrel-fake-ca-" + tag);
    fs::create_directories(dir);
    c.dir = dir.string();
    // Every test process makes its own; left behind they pile up in the
    // temporary folder by the hundred.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(c.dir, ec);
    });
    c.ca = (dir / "ca.pem").string();
    c.cert = (dir / "server.pem").string();
    c.key = (dir / "server.key").string();
    c.expired = (dir / "expired.pem").string();
    c.otherHost = (dir / "other-host.pem").string();
    c.unknownCa = (dir / "unknown-ca.pem").string();
    // ext.cnf is shared by the server, expired and unknown-CA certificates; only other-host.pem
    // uses other.cnf.
    std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                      "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // Single quotes keep a temporary path with spaces as one shell word.
    std::string d = "'" + c.dir + "'";
    std::string cmd =
        "cd " + d +
        // An RSA CA, whose signatures are of one length: Wine checks an
        // ECDSA signature wrongly when its r or s is shorter than the
        // curve's size, as about one in a hundred are, and refused the
        // chain as "not signature valid" ("the TLS handshake failed").
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem"
        // A name of this CA's own: under Wine every test adds its CA to one
        // prefix's root store, and a chain is built by the issuer's name.
        " -days 2 -subj /CN=ostrel-test-ca-" + tag + " -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
        " -out server.csr -subj /CN=127.0.0.1"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile ext.cnf"
        // The same key under the same CA, once run out (valid until a day
        // ago) and once for another host only.
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out expired.pem -days -1"
        " -extfile ext.cnf"
        " && printf 'subjectAltName=DNS:other.invalid\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n'"
        " > other.cnf"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other-host.pem -days 2"
        " -extfile other.cnf"
        // And the same key under a CA that nobody trusts.
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 2"
        " -subj /CN=ostrel-untrusted-ca-" + tag + " -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " && openssl x509 -req -in server.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial"
        " -out unknown-ca.pem -days 2 -extfile ext.cnf) >/dev/null 2>&1";
    // This parenthesis pairs with the ") >/dev/null 2>&1" at the end, so the output of the whole
    // chain, cd included, is silenced at once, while && stops at the first failing step and makes
    // system return non-zero.
    cmd = "(" + cmd;
    // If the lambda throws, call_once does not count as done, so a later call to certs() runs the
    // commands again.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("fake backend: openssl could not make test certificates");
  });
  return c;
}

// ASCII letters alike in either case, as header names compare.
bool equalFold(const std::string& a, const std::string& b) {
  // Only A to Z are folded; every other byte must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Equal strings, compared in time that does not depend on where they differ.
bool sameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // The OR of the XORs stays zero only when every byte matches, and the loop always runs over the
  // whole length; only a length difference returns early.
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The length must be exactly n and the digits lowercase, so "ABCD" fails for n = 4.
bool isLowerHex(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char ch : s)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  return true;
}

// expires_at: with no option set, now (skew included) plus 90 days, i.e. 7,776,000 seconds, as UTC
// ISO 8601; "-" leaves the key out; any other value is sent as given.
std::string credReply(const Agent& a, const Options& o, int64_t now) {
  json j = {{"agent_token", a.token}, {"hash_secret", a.secret}, {"shop_id", o.shopId},
            {"shop_name", o.shopName}, {"facility_id", o.facilityId}};
  if (o.expiresAt.empty()) {
    std::time_t t = static_cast<std::time_t>(now + 90 * 86400);
    std::tm tm = UtcTime(t);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    j["expires_at"] = buf;
  } else if (o.expiresAt != "-") {
    j["expires_at"] = o.expiresAt;
  }
  return j.dump();
}

// What a thing in front of the backend answers in its place, or the
// backend's refusal of every request; none for the modes that let the
// route answer.
struct Answer {
  // 0 is never left here by answerOf; every case that returns an Answer sets a status.
  int status = 0;
  std::string type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::string nginxPage(const std::string& line) {
  return "<html>\r\n<head><title>" + line + "</title></head>\r\n<body>\r\n<center><h1>" + line +
         "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
}

// kBackend and kCut give nullopt so the request reaches verification and serve, kCut cutting the
// reply afterwards; every other mode answers with a fixed page or JSON error and skips the
// signature check.
std::optional<Answer> answerOf(Mode mode) {
  const std::string html = "text/html";
  switch (mode) {
    case Mode::kBackend:
    case Mode::kCut:
      return std::nullopt;
    case Mode::kMaintenance:
      return Answer{200, html,
                    "<!DOCTYPE html>\n<html><head><title>Down for maintenance</title></head>"
                    "<body><h1>We&rsquo;ll be back soon</h1><p>Scheduled maintenance is under way.</p></body></html>\n",
                    {{"Server", "nginx"}}};
    case Mode::kProxyBlock:
      return Answer{403, html,
                    "<html><head><title>Access Denied</title></head><body><h1>Access Denied</h1>"
                    "<p>Your organization's web filter has blocked this site (category: Uncategorized).</p>"
                    "</body></html>\n",
                    {{"Connection", "close"}}};
    case Mode::kProxyAuth:
      return Answer{407, html, "<html><body><h1>Proxy Authentication Required</h1></body></html>\n",
                    {{"Proxy-Authenticate", "Basic realm=\"proxy\""}}};
    case Mode::kCaptivePortal:
      return Answer{302, html, "<html><body><a href=\"http://portal.invalid/login\">Sign in to the network</a></body></html>\n",
                    {{"Location", "http://portal.invalid/login?continue=1"}}};
    case Mode::kBadGateway:
      return Answer{502, html, nginxPage("502 Bad Gateway"), {{"Server", "nginx"}}};
    case Mode::kUnavailable:
      return Answer{503, html, nginxPage("503 Service Temporarily Unavailable"),
                    {{"Server", "nginx"}, {"Retry-After", "30"}}};
    case Mode::kNotFoundPage:
      return Answer{404, html, nginxPage("404 Not Found"), {{"Server", "nginx"}}};
    case Mode::kCdn:
      return Answer{522, html,
                    "<!DOCTYPE html><html><head><title>Connection timed out | 522</title></head>"
                    "<body><h1>Error 522</h1><p>Connection timed out</p></body></html>\n",
                    {{"Server", "cloudflare"}, {"CF-RAY", "8f1c2d3e4a5b6c7d-FRA"}}};
    case Mode::kReplay:
      return Answer{401, "application/json", R"({"error":"replay_detected"})", {}};
    case Mode::kForbidden:
      return Answer{403, "application/json", R"({"error":"agent_disabled"})", {}};
    case Mode::kGone:
      return Answer{410, "application/json", R"({"error":"agent_revoked"})", {}};
    case Mode::kThrottled:
      return Answer{429, "application/json", R"({"error":"rate_limited"})", {{"Retry-After", "120"}}};
  }
  // Reached only for a Mode value outside the cases above.
  return std::nullopt;
}

// The reply's body cut half-way; its Content-Length still tells the whole.
void cutBody(httplib::Response& res) {
  // A 1-byte body would be cut to nothing, so bodies under 2 bytes are sent whole.
  if (res.body.size() < 2) return;
  std::string body = std::move(res.body);
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  // The type moves from the header into the provider call, which sets the content type itself.
  res.headers.erase("Content-Type");
  res.set_content_provider(body.size(), type, [body](size_t offset, size_t, httplib::DataSink& sink) {
    // httplib calls the provider again at the offset already written; for a 10-byte body, 5 bytes
    // go out, the next call at offset 5 returns false, and the connection ends short of the
    // announced length.
    if (offset > 0) return false;  // the connection ends here
    return sink.write(body.data(), body.size() / 2);
  });
}

}  // namespace

// ModeNamed scans this list in order; a name appears at most once, so the first match is the only
// one.
const std::vector<std::pair<std::string, Mode>>& Modes() {
  static const std::vector<std::pair<std::string, Mode>> modes = {
      {"backend", Mode::kBackend},         {"maintenance", Mode::kMaintenance},
      {"proxy-block", Mode::kProxyBlock},  {"proxy-auth", Mode::kProxyAuth},
      {"captive-portal", Mode::kCaptivePortal}, {"bad-gateway", Mode::kBadGateway},
      {"unavailable", Mode::kUnavailable}, {"not-found-page", Mode::kNotFoundPage},
      {"cdn", Mode::kCdn},                 {"cut", Mode::kCut},
      {"replay", Mode::kReplay},           {"forbidden", Mode::kForbidden},
      {"gone", Mode::kGone},               {"throttled", Mode::kThrottled},
  };
  return modes;
}

std::optional<Mode> ModeNamed(const std::string& name) {
  for (const auto& [n, m] : Modes())
    if (n == name) return m;
  return std::nullopt;
}

// When a header repeats, the first matching one wins; a missing header gives "", the same as an
// empty one.
std::string Recorded::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return v;
  return "";
}

struct FakeBackend::Impl {
  Options opts;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  // Atomic so that SetSkew can change it while handlers call now() without holding mu.
  std::atomic<int64_t> skew{0};

  // Scripted waits end early when the server stops, so tests end promptly.
  std::mutex waitMu;
  std::condition_variable waitCv;
  bool stopping = false;
  // The predicate wakes the wait early once the destructor sets stopping under waitMu, so a long
  // scripted delay does not hold up shutdown.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(waitMu);
    waitCv.wait_for(lock, d, [&] { return stopping; });
  }

  // Guards every container below; mutable so the const readers can lock it.
  mutable std::mutex mu;
  std::vector<Recorded> requests;
  std::map<std::string, std::string> users;
  std::set<std::string> sessions;
  std::vector<Agent> agents;
  // held lists the content digests the backend already has; nonces lists accepted nonces, each
  // good for only one request.
  std::set<std::string> held;
  std::set<std::string> nonces;
  // One queue per route; handle takes one reply from the front per request.
  std::map<std::string, std::deque<Reply>> scripts;
  struct Stall {
    size_t after;
    std::chrono::milliseconds pause;
  };
  // Per route, a single pause once the body reaches `after` bytes.
  std::map<std::string, Stall> stalls;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> extraHeaders;
  std::map<std::string, std::string> stored;
  std::map<std::string, Mode> modes;  // by route; "" for every route

  // REQUIRES: mu held.
  Mode modeOf(const std::string& route) const {
    // A mode set for the route beats the "" default; with neither, the route is served normally.
    if (auto it = modes.find(route); it != modes.end()) return it->second;
    if (auto it = modes.find(""); it != modes.end()) return it->second;
    return Mode::kBackend;
  }

  // Seconds since the epoch plus the skew, so the skew shifts the Date header, the timestamp
  // window and the credential expiry together.
  int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           skew.load();
  }

  static std::string routeOf(const std::string& method, const std::string& path) {
    // Every path under /v1/ingest/bms/ collapses to one route, e.g. "GET /v1/ingest/bms/abc"
    // becomes "GET /v1/ingest/bms/", while "POST /v1/ingest/bms" with no slash keeps its own
    // route.
    if (path.starts_with("/v1/ingest/bms/")) return method + " /v1/ingest/bms/";
    // Any agent id between "/v1/agents/" and "/jobs/failed" maps to one wildcard route; the path
    // with no id in between is left exact.
    if (path.starts_with("/v1/agents/") && path.ends_with("/jobs/failed") && path != "/v1/agents/jobs/failed")
      return method + " /v1/agents/*/jobs/failed";
    return method + " " + path;
  }

  // Only these routes are verified; login and register need no signature.
  static bool signedRoute(const std::string& route) {
    return route == "POST /v1/agents/renew" || route == "HEAD /v1/ingest/bms/" || route == "GET /v1/ingest/bms/" ||
           route == "POST /v1/ingest/bms" || route == "POST /v1/agents/*/jobs/failed";
  }

  // The backend's signature check; "" when the request is good.
  // REQUIRES: mu held.
  std::string verify(const Recorded& r) {
    std::string token = r.Header("X-Agent-Token"), ts = r.Header("X-Timestamp"), nonce = r.Header("X-Nonce"),
                digest = r.Header("X-Content-Digest"), sig = r.Header("X-Signature");
    // The checks run in a fixed order and the first failure is reported, so a revoked agent with a
    // malformed timestamp gets "agent_revoked".
    if (token.empty() || ts.empty() || nonce.empty() || digest.empty() || sig.empty())
      return "missing_signature_headers";
    const Agent* agent = nullptr;
    // The loop does not stop at a match, so the last agent with the token is the one used.
    for (const Agent& a : agents)
      if (a.token == token) agent = &a;
    if (!agent || agent->revoked) return "agent_revoked";
    for (char ch : ts)
      if (ch < '0' || ch > '9') return "invalid_timestamp";
    // Only digits and at most 18 of them, so stoll stays below 2^63 and cannot overflow.
    if (ts.size() > 18) return "invalid_timestamp";
    int64_t t = std::stoll(ts);
    // windowSeconds is allowed on either side of the fake's possibly skewed clock.
    if (std::llabs(t - now()) > opts.windowSeconds) return "stale_timestamp";
    if (!isLowerHex(nonce, 32)) return "invalid_nonce";
    // The nonce is recorded only after every check passes, so a refused request does not use it
    // up.
    if (nonces.count(nonce)) return "replay_detected";
    if (digest != Sha256Hex(r.body)) return "digest_mismatch";
    // The signed text uses rec.path, which keeps any pathPrefix and drops the query, while routing
    // below strips the prefix.
    std::string canonical = r.method + "\n" + r.path + "\n" + ts + "\n" + nonce + "\n" + digest;
    std::string want = HmacSha256Hex(agent->secret, canonical);
    if (!sameBytes(sig, want)) return "invalid_signature";
    nonces.insert(nonce);
    return "";
  }

  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    Recorded rec;
    rec.method = req.method;
    size_t q = req.target.find('?');
    rec.path = req.target.substr(0, q);
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    std::string routed = rec.path;
    // The prefix is removed only for choosing the route; the recorded and signed path keep it.
    if (!opts.pathPrefix.empty() && routed.starts_with(opts.pathPrefix)) routed = routed.substr(opts.pathPrefix.size());
    std::string route = routeOf(rec.method, routed);
    // Body-carrying methods read through the reader in chunks, so a stall can pause part-way
    // through the body.
    if (reader) {
      std::optional<Stall> stall;
      {
        std::lock_guard<std::mutex> lock(mu);
        // The stall is copied under mu and the lock released before reading, so a pause does not
        // block other requests.
        if (auto it = stalls.find(route); it != stalls.end()) stall = it->second;
      }
      bool paused = false;
      (*reader)([&](const char* d, size_t n) {
        rec.body.append(d, n);
        if (stall && !paused && rec.body.size() >= stall->after) {
          paused = true;
          pause(stall->pause);
          // Returning false stops reading after the pause, so rec.body keeps only what had
          // arrived.
          return false;
        }
        return true;
      });
    } else {
      rec.body = req.body;
    }
    // True whenever X-Signature is present, whether or not it verifies.
    rec.signedRequest = rec.Header("X-Signature").size() > 0;

    std::optional<Reply> scripted;
    std::vector<std::pair<std::string, std::string>> extra;
    Mode mode = Mode::kBackend;
    {
      std::lock_guard<std::mutex> lock(mu);
      mode = modeOf(route);
      // What stands in front answers without the backend seeing the request.
      if (signedRoute(route) && !answerOf(mode)) rec.verdict = verify(rec);
      // A script is taken from its queue even when a signature refusal later wins over it.
      if (auto it = scripts.find(route); it != scripts.end() && !it->second.empty()) {
        scripted = it->second.front();
        it->second.pop_front();
      }
      if (auto it = extraHeaders.find(route); it != extraHeaders.end()) extra = it->second;
      // Marks replies that do not come from serve: a script with a non-zero status that no refusal
      // overrides, or a mode's answer; a script with status 0 counts as not scripted.
      rec.scripted = scripted ? scripted->status != 0 && (rec.verdict.empty() || !scripted->verify)
                              : answerOf(mode).has_value();
      // Recorded before any delay or reply, so Requests shows it while the reply is still pending.
      requests.push_back(rec);
    }
    // The delay and the before hook run outside mu, so other requests go on meanwhile.
    if (scripted && scripted->delayMs > 0) pause(std::chrono::milliseconds(scripted->delayMs));
    if (scripted && scripted->before) scripted->before();
    res.set_header("Date", HttpDate(now()));
    for (const auto& [k, v] : extra) res.set_header(k, v);
    // Any script, even one with status 0, keeps the mode's page from answering.
    if (!scripted) {
      if (auto a = answerOf(mode)) {
        res.status = a->status;
        for (const auto& [k, v] : a->headers) res.set_header(k, v);
        res.set_content(a->body, a->type);
        return;
      }
    }
    // A script with verify false answers even when the signature is bad.
    if (!rec.verdict.empty() && (!scripted || scripted->verify)) {
      res.status = 401;
      res.set_content(json{{"error", rec.verdict}}.dump(), "application/json");
      // kCut cuts the refusal too.
      if (mode == Mode::kCut) cutBody(res);
      return;
    }
    if (scripted && scripted->status != 0) {
      res.status = scripted->status;
      for (const auto& [k, v] : scripted->headers) res.set_header(k, v);
      if (scripted->trickleMs > 0 && !scripted->body.empty()) {
        const std::string body = scripted->body;
        // The trickle time is spread per byte: 1000 ms over a 10-byte body gives 100 ms between
        // bytes; the division is whole milliseconds, so a body longer than trickleMs goes out with
        // no gap.
        const auto gap = std::chrono::milliseconds(scripted->trickleMs) / body.size();
        res.set_content_provider(body.size(), "application/json",
                                 [body, gap](size_t offset, size_t, httplib::DataSink& sink) {
                                   std::this_thread::sleep_for(gap);
                                   // One byte per call, at the offset httplib asks for.
                                   return sink.write(body.data() + offset, 1);
                                 });
      } else if (!scripted->body.empty()) {
        res.set_content(scripted->body, "application/json");
      }
      // A scripted status with an empty body is sent with no content.
      return;
    }
    serve(rec, route, res);
    // Scripted replies have returned above, so only serve's replies are cut here.
    if (mode == Mode::kCut) cutBody(res);
  }

  // Holds mu for the whole reply, as every branch reads or changes shared state.
  void serve(const Recorded& rec, const std::string& route, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    auto reply = [&](int status, const std::string& body) {
      res.status = status;
      if (!body.empty()) res.set_content(body, "application/json");
    };
    if (route == "POST /v1/auth/login") {
      // Parsed without exceptions; malformed JSON gives a value that is not an object, so email
      // and password read as "" and the login is refused unless such a user exists.
      json j = json::parse(rec.body, nullptr, false);
      std::string email = j.is_object() ? j.value("email", "") : "", pw = j.is_object() ? j.value("password", "") : "";
      auto it = users.find(email);
      if (it == users.end() || it->second != pw) return reply(401, R"({"error":"invalid_credentials"})");
      std::string session = "sess_" + randomHex(16);
      sessions.insert(session);
      return reply(200, json{{"session_token", session}}.dump());
    }
    if (route == "POST /v1/agents/register") {
      json j = json::parse(rec.body, nullptr, false);
      std::string session = j.is_object() ? j.value("session_token", "") : "";
      if (!sessions.count(session)) return reply(401, R"({"error":"invalid_session"})");
      // A token of "agt_" and 24 hex digits and a secret of 64 hex digits, not revoked.
      Agent a{"agt_" + randomHex(12), randomHex(32), false};
      agents.push_back(a);
      return reply(200, credReply(a, opts, now()));
    }
    if (route == "POST /v1/agents/renew") {
      for (Agent& a : agents)
        if (a.token == rec.Header("X-Agent-Token")) {
          a.secret = randomHex(32);
          // With renewNewToken the old token is replaced, so requests signed with it stop
          // verifying.
          if (opts.renewNewToken) a.token = "agt_" + randomHex(12);
          return reply(200, credReply(a, opts, now()));
        }
      return reply(401, R"({"error":"agent_revoked"})");
    }
    if (route == "HEAD /v1/ingest/bms/" || route == "GET /v1/ingest/bms/") {
      // The digest is the last path segment; the answer has a status and no body.
      std::string digest = rec.path.substr(rec.path.rfind('/') + 1);
      return reply(held.count(digest) ? 200 : 404, "");
    }
    if (route == "POST /v1/ingest/bms") {
      std::string digest = rec.Header("X-Content-Digest");
      // A second upload of the same digest answers idempotent true.
      bool had = held.count(digest) > 0;
      held.insert(digest);
      return reply(200, json{{"idempotent", had}}.dump());
    }
    if (route == "POST /v1/agents/*/jobs/failed") return reply(200, R"({"ok":true})");
    // Any other PUT stores its body under the full path, replacing an earlier one.
    if (rec.method == "PUT") {
      stored[rec.path] = rec.body;
      return reply(200, R"({"ok":true})");
    }
    reply(404, R"({"error":"not_found"})");
  }
};

// Every certificate choice shares the one server key; only the certificate file differs.
FakeBackend::FakeBackend(Options opts) : impl_(std::make_unique<Impl>()), tls_(opts.tls) {
  impl_->opts = opts;
  if (opts.tls) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    const Certs& c = certs();
    const std::string& cert = opts.cert == Cert::kExpired           ? c.expired
                              : opts.cert == Cert::kOtherHost        ? c.otherHost
                              : opts.cert == Cert::kUnknownAuthority ? c.unknownCa
                                                                     : c.cert;
    impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), c.key.c_str());
#else
    // The Windows build's tests reach a TLS fake through with_fake.sh.
    throw std::runtime_error("fake backend: no TLS in this build");
#endif
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *impl_->server;
  Impl* impl = impl_.get();
  OneRequestPerConnection(s);
  // 1ull << 31 allows bodies up to 2 GiB.
  s.set_payload_max_length(1ull << 31);
  if (opts.control) {
    // Ahead of the routes below: the body readers are matched first.
    s.Post("/\\.control", [impl](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& r) {
      std::string line;
      r([&](const char* data, size_t n) {
        line.append(data, n);
        return true;
      });
      // The control callback's return value is the plain-text reply; these requests bypass handle
      // and are never recorded.
      res.set_content(impl->opts.control(line), "text/plain");
    });
  }
  // Every other path is matched by the ".*" patterns and goes through handle.
  s.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res, nullptr); });
  auto withBody = [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
    impl->handle(req, res, &r);
  };
  s.Post(".*", withBody);
  s.Put(".*", withBody);
  s.Delete(".*", withBody);
  s.Patch(".*", withBody);
  // Binding first makes the port known before the thread starts; 0 or less means binding failed.
  port_ = s.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake backend: cannot listen on 127.0.0.1");
  // s lives in impl_->server, which outlives the thread because the destructor joins it.
  impl_->thread = std::thread([&s] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping is set under waitMu before the notify, so a pause checking its predicate cannot miss
// it; only then are the server stopped and its thread joined.
FakeBackend::~FakeBackend() {
  {
    std::lock_guard<std::mutex> lock(impl_->waitMu);
    impl_->stopping = true;
  }
  impl_->waitCv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeBackend::BaseUrl() const {
  // The port is fixed by the constructor's bind.
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Static, so it can be called without a server; the first call makes the certificates.
std::string FakeBackend::CaFile() { return certs().ca; }

// Takes effect from the next call to now().
void FakeBackend::SetSkew(std::chrono::seconds skew) { impl_->skew = skew.count(); }

void FakeBackend::AddUser(const std::string& email, const std::string& password) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->users[email] = password;
}

void FakeBackend::AddAgent(const std::string& token, const std::string& secret) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Added agents start unrevoked, and a duplicate token is added again rather than replaced.
  impl_->agents.push_back({token, secret, false});
}

// Marks every agent with the token; an unknown token changes nothing.
void FakeBackend::Revoke(const std::string& token) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (Agent& a : impl_->agents)
    if (a.token == token) a.revoked = true;
}

void FakeBackend::Hold(const std::string& digest) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->held.insert(digest);
}

bool FakeBackend::Holds(const std::string& digest) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->held.count(digest) > 0;
}

// Appended at the back while handle takes from the front, so replies play in the order scripted.
void FakeBackend::Script(const std::string& route, Reply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scripts[route].push_back(std::move(reply));
}

// Clears only the queued replies; modes, stalls and extra headers stay.
void FakeBackend::ClearScripts() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scripts.clear();
}

// Replaces any earlier stall for the route.
void FakeBackend::StallBody(const std::string& route, size_t after, std::chrono::milliseconds pause) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->stalls[route] = {after, pause};
}

// The route "" sets the default for routes with no mode of their own.
void FakeBackend::SetMode(Mode mode, const std::string& route) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->modes[route] = mode;
}

// Headers only accumulate; nothing here removes one.
void FakeBackend::SetReplyHeader(const std::string& route, const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->extraHeaders[route].emplace_back(name, value);
}

std::vector<Recorded> FakeBackend::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

// pathPrefix is matched against the recorded path, which still carries any configured prefix.
size_t FakeBackend::Count(const std::string& method, const std::string& pathPrefix) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  size_t n = 0;
  for (const Recorded& r : impl_->requests)
    if (r.method == method && r.path.starts_with(pathPrefix)) n++;
  return n;
}

// The set gives the tokens in sorted order, not the order of login.
std::vector<std::string> FakeBackend::Sessions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return {impl_->sessions.begin(), impl_->sessions.end()};
}

std::map<std::string, std::string> FakeBackend::Stored() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->stored;
}

std::vector<Agent> FakeBackend::Agents() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->agents;
}

}  // namespace fakebackend
