/*
 * Decides from a credential's issue and expiry times whether it is usable, due for renewal or
 * stale, and signs requests with it. The signature is an HMAC-SHA256 over method, URL path,
 * timestamp, nonce and body digest, and it is sent with them as five headers. The timestamp is
 * shifted by a process-wide offset that ObserveServerTime sets from the backend's Date header, so
 * a PC with a wrong clock still signs with the backend's time. RefusalCode reduces an error reply
 * to a code, and RequestRefused turns a 401 with a signature code into a Refused error.
 */
#include "auth/credential.h"

#include <atomic>
#include <cmath>
#include <regex>
#include <set>

#include "base/encoding.h"
#include "base/json_read.h"
#include "crypto/crypto.h"
#include "http/date.h"
#include "http/url.h"

namespace auth {
namespace {

// The one piece of state the whole process shares with the backend.
std::atomic<int64_t> serverOffset{0};

// Nanoseconds per second, the unit the clock offset is counted in.
constexpr int64_t kSecond = 1000000000;

// Built when the program starts and only read afterwards.
const std::set<std::string, std::less<>> kRefusalCodes = {
    "stale_timestamp", "invalid_timestamp",         "digest_mismatch", "replay_detected",
    "invalid_nonce",   "missing_signature_headers", "missing_request",
};
// Used for bodies that are not a readable JSON object: it finds the first "error" or "code" key
// whose string value is lower-case letters and underscores, and group 2 holds that value.
const std::regex kCodePattern(R"re("(error|code)"\s*:\s*"([a-z_]+)")re");

// Gives the time a share of the way from IssuedAt to Expires. Example: issued at T with a
// 90-minute lifetime, share 2/3 gives 5400 s × 2/3 = 3600 s, so T plus one hour.
base::Time lifetimePoint(const Credential& c, double share) {
  double span = static_cast<double>(c.Expires.Sub(c.IssuedAt).count()) * share;  // float64, as the backend computes it
  return c.IssuedAt.Add(base::Duration(static_cast<int64_t>(span)));  // truncated to whole nanoseconds
}

}  // namespace

const base::Error ErrNotRegistered = base::Error::Sentinel("this PC is not registered");

bool Credential::Valid(const base::Time& now) const {
  // Expiry is exclusive: at exactly Expires the credential is no longer valid.
  return !Token.empty() && !Secret.empty() && !Expires.IsZero() && now.Before(Expires);
}

base::Time Credential::RenewalDue() const {
  // Without both times there is no lifetime to take a share of, so the zero time is returned and
  // DueForRenewal reports false.
  if (IssuedAt.IsZero() || Expires.IsZero()) return {};
  return lifetimePoint(*this, 0.6666666666666666);
}

bool Credential::DueForRenewal(const base::Time& now) const {
  if (IssuedAt.IsZero() || Expires.IsZero()) return false;
  return !now.Before(RenewalDue());
}

bool Credential::Stale(const base::Time& now) const {
  if (IssuedAt.IsZero() || Expires.IsZero()) return false;
  // With the 90-minute example, stale from 4498.2 s after issue, just under 75 minutes.
  return !now.Before(lifetimePoint(*this, 0.833));
}

std::string Refused::Error() const {
  // Only stale_timestamp names the clock as the cause; every other code is quoted in the generic
  // message.
  if (Code == "stale_timestamp")
    return "the backend refused the request because this PC's clock is wrong; retrying with the backend's time";
  return "the backend refused the request (" + Code + "); retrying";
}

base::Error MakeRefused(std::string code) {
  // The status is fixed at 401, the only status RequestRefused accepts.
  Refused r{401, std::move(code)};
  std::string msg = r.Error();
  return base::Error::Typed(std::move(r), std::move(msg));
}

std::string Digest(std::string_view data) { return base::HexEncode(crypto::Sha256Sum(data)); }

std::string Canonical(std::string_view method, std::string_view path, std::string_view timestamp,
                      std::string_view nonce, std::string_view digest) {
  std::string s;
  s.reserve(method.size() + path.size() + timestamp.size() + nonce.size() + digest.size() + 4);
  s.append(method).append("\n").append(path).append("\n").append(timestamp).append("\n");
  s.append(nonce).append("\n").append(digest);
  return s;
}

base::Outcome Sign(const Credential* cred, http::Request& req, std::string_view body, const base::Time& now) {
  // Checked before any randomness or URL parsing, so an unregistered PC fails with
  // ErrNotRegistered at once.
  if (!cred || cred->Token.empty() || cred->Secret.empty()) return base::Fail(ErrNotRegistered);
  auto random = crypto::RandomBytes(16);
  if (!random) return base::Fail(base::Wrap(random.error(), "generating nonce"));
  // 16 random bytes give a 32-character hex nonce, fresh for each signing.
  std::string nonce = base::HexEncode(*random);
  // Unix seconds of now plus the backend offset: with the PC 45 s behind, the offset is +45 s and
  // the timestamp is the backend's second.
  std::string timestamp = std::to_string(now.Add(base::Duration(serverOffset.load())).Unix());
  std::string digest = Digest(body);
  auto url = http::ParseUrl(req.url);
  if (!url) return base::Fail(url.error());
  // Only the parsed URL's path enters the signed text, and the digest covers the exact body bytes,
  // so neither may change after signing.
  std::string canonical = Canonical(req.method, url->path, timestamp, nonce, digest);
  std::string signature = base::HexEncode(crypto::HmacSha256(cred->Secret, canonical));
  // Headers are set only after every step that can fail has succeeded, so a failed Sign adds none.
  req.headers.Set("X-Agent-Token", cred->Token);
  req.headers.Set("X-Timestamp", timestamp);
  req.headers.Set("X-Nonce", nonce);
  req.headers.Set("X-Content-Digest", digest);
  req.headers.Set("X-Signature", signature);
  return {};
}

std::pair<base::Duration, bool> ObserveServerTime(const http::Headers& headers, const base::Time& now) {
  if (!headers.Has("Date")) return {base::Duration(0), false};
  auto when = http::ParseDate(headers.Get("Date"));
  if (!when) return {base::Duration(0), false};
  // Backend minus local, in nanoseconds: a Date 45 s ahead of now gives +45e9.
  int64_t offset = base::Time::FromUnixNano(*when).Sub(now).count();
  // Differences inside ±30 s count as agreement and store 0, which also clears an earlier large
  // offset; a 20 s lead stores 0, a 31 s lead stores 31 s.
  if (offset > -30 * kSecond && offset < 30 * kSecond) offset = 0;
  // Every readable Date replaces the shared offset, so the last reply seen by any thread wins.
  serverOffset.store(offset);
  return {base::Duration(offset), true};
}

base::Duration ServerOffset() { return base::Duration(serverOffset.load()); }
void SetServerOffset(base::Duration offset) { serverOffset.store(offset.count()); }

std::string RefusalCode(std::string_view body) {
  if (auto doc = base::ParseJson(body); doc && doc->type() == base::JsonValue::Type::kObject) {
    std::string error, code;
    base::JsonObjectReader r(*doc);
    r.Read("error", &error).Read("code", &code);
    // error is preferred over code when both are set; when the reader reports failure the pattern
    // below is tried instead.
    if (r.Finish()) return error.empty() ? code : error;
  }
  std::match_results<std::string_view::const_iterator> m;
  // Example: a body containing "code": "replay_detected" that is not a readable JSON object yields
  // replay_detected.
  if (std::regex_search(body.begin(), body.end(), m, kCodePattern)) return m[2].str();
  return "";
}

bool IsSignatureRefusalCode(std::string_view code) { return kRefusalCodes.find(code) != kRefusalCodes.end(); }

std::optional<base::Error> RequestRefused(int status, std::string_view code) {
  // Both conditions are needed: a 401 with a code outside the set gives no error.
  if (status != 401 || !IsSignatureRefusalCode(code)) return std::nullopt;
  return MakeRefused(std::string(code));
}

}  // namespace auth
