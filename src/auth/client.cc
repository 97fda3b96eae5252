/*
 * Talks to the backend for sign-in, registration and renewal, and rebuilds stored credentials.
 * Every request goes through call, which posts to the base address plus an operation path, signs
 * when given a credential, observes the reply's server time and maps statuses onto the sentinel
 * errors. Login, Register and Renew build on call, and adopt turns a registration or renewal reply
 * into a Credential. Fingerprint keeps a random machine-id in the secret store, made on first use.
 * None of the methods retries.
 */
#include "auth/client.h"

#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "base/encoding.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "auth/stored.h"
#include "crypto/crypto.h"
#include "platform/host.h"
#include "base/gotime.h"

namespace auth {
namespace {

// Replies are read up to 4096 bytes, and each request is limited to 30 seconds.
constexpr size_t kReplyLimit = 4096;
constexpr auto kRequestLimit = std::chrono::seconds(30);
// adopt falls back to this lifetime when the reply gives no parsable expires_at.
constexpr base::Duration kNinetyDays = std::chrono::hours(90 * 24);

// Callers can test for ErrUnreadableReply while the message names the path and the parser's words.
base::Error unreadable(std::string_view path, const base::Error& cause) {
  return base::WrapAs(ErrUnreadableReply, fmt::format("{}: unreadable response: {}", path, cause.Message()));
}

}  // namespace

const base::Error ErrDisconnected = base::Error::Sentinel("this PC has been disconnected");
const base::Error ErrSignInRejected = base::Error::Sentinel("sign-in rejected: check the email and password");
const base::Error ErrUnreachable = base::Error::Sentinel("the backend could not be reached");
const base::Error ErrBackendFailed = base::Error::Sentinel("the backend answered with an error");
const base::Error ErrUnreadableReply = base::Error::Sentinel("the reply could not be read");

base::Outcome CheckBackendScheme(const http::Url& u) {
  // Loopback names are the only exception, so a local backend may use plain http.
  if (u.scheme != "https" && !http::IsLoopbackName(u.Hostname())) return base::Fail("backend URL must be https");
  return {};
}

base::Result<Client> Client::New(std::string_view base, secret::Store store) {
  if (base::TrimSpace(base).empty()) return base::Fail("no backend URL configured");
  auto u = http::ParseUrl(base);
  if (!u) return base::Fail(base::Wrap(u.error(), "backend URL"));
  if (auto st = CheckBackendScheme(*u); !st) return base::Fail(st.error());
  Client c(std::move(*u), std::move(store));
  c.http_ = http::NewClient();
  return c;
}

std::string Client::urlFor(std::string_view path) const {
  http::Url u = base_;
  if (u.path.ends_with("/")) u.path.pop_back();
  u.path += path;
  return u.String();
}

// One backend call: the reply's date is observed whatever happens after,
// and statuses become the sign-in client's errors.
base::Outcome Client::call(const base::Context& ctx, std::string_view opPath, std::string_view body,
                          const Credential* signer, std::string* replyBody) const {
  http::Request req;
  req.method = "POST";
  req.url = urlFor(opPath);
  std::string_view path;
  req.body = body;
  req.hasBody = true;
  // An empty body, as in a renewal, goes without a Content-Type.
  if (!body.empty()) req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Accept", "application/json");
  req.cancelled = http::CancelOn(ctx);
  http::Url shown = base_;
  if (shown.path.ends_with("/")) shown.path.pop_back();
  shown.path += opPath;
  path = shown.path;  // messages name the request's whole path
  // A signing failure returns before anything is sent.
  if (signer) {
    if (auto st = Sign(signer, req, body, now()); !st) return st;
  }
  auto reply = http_->Do(req, {.timeout = kRequestLimit, .maxBody = kReplyLimit});
  if (!reply) return base::Fail(base::WrapAs(ErrUnreachable, fmt::format("{}: {}", path, reply.error().Message())));
  // Server time is observed before the status is looked at, so refusals and errors feed it too.
  ObserveServerTime(reply->headers, now());
  if (reply->status >= 200 && reply->status <= 299) {
    if (replyBody) *replyBody = std::move(reply->body);
    return {};
  }
  // Without a signer, a 401 means the email or password was refused. With a signer, a refusal that
  // RequestRefused recognises from the body's code is returned as it is, and anything else means
  // the PC was disconnected.
  if (reply->status == 401) {
    std::string code = RefusalCode(reply->body);
    if (!signer) return base::Fail(base::WrapAs(ErrSignInRejected, ErrSignInRejected.Message()));
    if (auto refused = RequestRefused(401, code)) return base::Fail(*refused);
    return base::Fail(ErrDisconnected);
  }
  // 403 and 410 mean the same disconnection. Every other non-2xx status is a backend failure
  // carrying the status text and trimmed body.
  if (reply->status == 403 || reply->status == 410) return base::Fail(ErrDisconnected);
  return base::Fail(
      base::WrapAs(ErrBackendFailed, fmt::format("{}: {}: {}", path, reply->statusText, base::TrimSpace(reply->body))));
}

base::Result<std::string> Client::Fingerprint() const {
  // A stored id that is empty counts as none and is replaced. Otherwise a new id is made from 16
  // random bytes, which give 32 hex characters.
  if (auto v = store_.Get("machine-id"); v && !v->empty()) return *v;
  auto random = crypto::RandomBytes(16);
  if (!random) return base::Fail(random.error());
  std::string id = base::HexEncode(*random);
  if (auto st = store_.Put("machine-id", id); !st) return base::Fail(st.error());
  return id;
}

base::Result<std::string> Client::Login(const base::Context& ctx, std::string_view email,
                                        std::string_view password) const {
  base::JsonWriter w;
  w.BeginObject().Field("email", base::TrimSpace(email)).Field("password", password).EndObject();
  std::string body = w.Take();
  std::string reply;
  auto st = call(ctx, "/v1/auth/login", body, nullptr, &reply);
  // The request held the password; it lives no longer than this call.
  std::fill(body.begin(), body.end(), '\0');
  if (!st) return base::Fail(st.error());
  auto doc = base::ParseJson(reply);
  if (!doc) return base::Fail(unreadable("/v1/auth/login", doc.error()));
  std::string session;
  base::JsonObjectReader r(*doc);
  r.Read("session_token", &session);
  if (auto fst = r.Finish(); !fst) return base::Fail(unreadable("/v1/auth/login", fst.error()));
  // A reply that parses but lacks session_token is refused rather than returned empty.
  if (session.empty()) return base::Fail("backend returned no session token");
  return session;
}

base::Result<Credential> Client::Register(const base::Context& ctx, std::string_view session,
                                          std::string_view agentVersion) const {
  auto fp = Fingerprint();
  if (!fp) return base::Fail(fp.error());
  std::string host = platform::HostName().value_or("");
  base::JsonWriter w;
  w.BeginObject()
      .Field("session_token", session)
      .Field("fingerprint", *fp)
      .Field("hostname", host)
      .Field("agent_version", agentVersion)
      .EndObject();
  std::string reply;
  if (auto st = call(ctx, "/v1/agents/register", w.str(), nullptr, &reply); !st) return base::Fail(st.error());
  return adopt("/v1/agents/register", reply);
}

base::Result<Credential> Client::Renew(const base::Context& ctx, const Credential& cred) const {
  // A credential that is not valid now cannot sign, so nothing is sent.
  if (!cred.Valid(now())) return base::Fail(ErrNotRegistered);
  std::string reply;
  // The renewal has no body; the credential signs the request.
  if (auto st = call(ctx, "/v1/agents/renew", "", &cred, &reply); !st) return base::Fail(st.error());
  return adopt("/v1/agents/renew", reply);
}

base::Result<Credential> Client::adopt(std::string_view path, std::string_view body) const {
  auto doc = base::ParseJson(body);
  if (!doc) return base::Fail(unreadable(path, doc.error()));
  std::string token, secret, shopId, shopName, facilityId, expiresAt;
  base::JsonObjectReader r(*doc);
  r.Read("agent_token", &token)
      .Read("hash_secret", &secret)
      .Read("shop_id", &shopId)
      .Read("shop_name", &shopName)
      .Read("facility_id", &facilityId)
      .Read("expires_at", &expiresAt);
  if (auto st = r.Finish(); !st) return base::Fail(unreadable(path, st.error()));
  // Later requests need both token and secret to be signed, so a reply missing either, or the shop
  // id, is refused whole.
  if (token.empty() || secret.empty()) return base::Fail("backend returned an incomplete credential");
  if (shopId.empty()) return base::Fail("backend returned no shop ID");
  // An expires_at that is missing or not RFC 3339 gives 90 days from now. IssuedAt is always the
  // local clock.
  base::Time expires = now().Add(kNinetyDays);
  if (auto when = base::ParseRFC3339(expiresAt)) expires = *when;
  Credential c;
  c.Token = token;
  c.Secret = secret;
  c.ShopID = shopId;
  c.ShopName = shopName;
  c.FacilityID = facilityId;
  c.IssuedAt = now();
  c.Expires = expires;
  return c;
}

base::Result<Credential> Client::Load(std::string_view token, std::string_view shopId, std::string_view shopName,
                                      std::string_view facilityId, const base::Time& issuedAt, const base::Time& expires) const {
  if (token.empty()) return base::Fail(ErrNotRegistered);
  // A missing secret means no registration, while any other store failure keeps its own reason.
  auto secret = StoredSecret(store_, token);
  if (!secret) {
    if (secret.error().Is(secret::ErrNoCredential)) return base::Fail(ErrNotRegistered);
    return base::Fail(secret.error());
  }
  if (secret->empty()) return base::Fail("the stored hash-secret is empty");
  Credential c;
  c.Token = std::string(token);
  c.Secret = std::move(*secret);
  c.ShopID = std::string(shopId);
  c.ShopName = std::string(shopName);
  c.FacilityID = std::string(facilityId);
  c.IssuedAt = issuedAt;
  c.Expires = expires;
  return c;
}

Client::Maintained Client::Maintain(const base::Context& ctx, const Credential* cred) const {
  // No credential gives a default Maintained: an empty credential, not renewed, with status
  // success.
  if (!cred) return {};
  // When renewal is not due, the credential comes back unchanged with no error, so callers need
  // only check status and renewed.
  if (!cred->DueForRenewal(now())) return {*cred, false, {}};
  auto renewed = Renew(ctx, *cred);
  // On failure the old credential comes back with the error, so the caller still holds it.
  if (!renewed) return {*cred, false, base::Fail(renewed.error())};
  return {std::move(*renewed), true, {}};
}

// This checks only that the hash-secret key exists, not that it reads or matches a token.
bool Client::Registered() const { return store_.Has("hash-secret"); }

}  // namespace auth
