#include "deliver/client.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "auth/client.h"
#include "base/text.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "ship/uploader.h"

namespace deliver {
namespace {

constexpr auto kRequestLimit = std::chrono::seconds(30);

base::Error noLongerAccepted(std::string_view what) {
  return base::WrapAs(ErrNoLongerAccepted, fmt::format("{} ({})", ErrNoLongerAccepted.Message(), what));
}

// A reply made for a person's browser. The backend answers in JSON; an
// HTML page comes from whatever stands in front of it (a maintenance page,
// a proxy's block page, a captive portal, a load balancer or CDN).
bool isPage(const http::Headers& h, std::string_view body) {
  const std::string declared = h.Get("Content-Type");
  std::string type = base::ToLower(base::TrimSpace(std::string_view(declared).substr(0, declared.find(';'))));
  if (type == "text/html" || type == "application/xhtml+xml") return true;
  std::string head = base::ToLower(base::TrimSpace(body).substr(0, 16));
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

// " (a page titled "...")", or " (an HTML page)" for a page without a title.
std::string pageWords(std::string_view body) {
  std::string low = base::ToLower(body);
  size_t open = low.find("<title>"), close = low.find("</title>");
  if (open == std::string::npos || close == std::string::npos || close < open) return " (an HTML page)";
  std::string title;
  for (char c : body.substr(open + 7, close - open - 7)) {
    bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (space && (title.empty() || title.back() == ' ')) continue;
    title += space ? ' ' : c;
  }
  title = std::string(base::TrimSpace(title)).substr(0, 80);
  if (title.empty()) return " (an HTML page)";
  return fmt::format(" (a page titled \"{}\")", title);
}

// The error of a reply that something other than the backend gave.
base::Error notFromBackend(const base::Error* cause, std::string_view name, int status, std::string_view what) {
  std::string msg = fmt::format(
      "uploading {}: {} is not the backend's answer{}: something between this PC and the backend answered in its "
      "place (a maintenance page, a proxy, a captive portal or a load balancer)",
      name, http::StatusLine(status), what);
  if (cause) return base::Error::TypedWrap(*cause, NotFromBackend{status}, std::move(msg));
  return base::Error::Typed(NotFromBackend{status}, std::move(msg));
}

// An upload's failure, sorted into the classes the service acts on.
base::Error classify(const base::Error& err, std::string_view name, const http::Headers& replied) {
  const ship::StatusError* se = err.As<ship::StatusError>();
  if (!se) return err;
  // A refusal, a rejection or a "gone" counts only from the backend itself.
  if (isPage(replied, se->Body)) return notFromBackend(&err, name, se->Status, pageWords(se->Body));
  if (se->Status == 401 || se->Status == 403 || se->Status == 410) {
    std::string code = auth::RefusalCode(se->Body);
    if (se->Status == 401)
      if (auto refused = auth::RequestRefused(401, code)) return *refused;
    return noLongerAccepted(se->Error());
  }
  if (se->Status == 422) {
    auto doc = base::ParseJson(se->Body);
    if (!doc) return err;
    std::string error, code, detail;
    base::JsonObjectReader r(*doc);
    r.Read("error", &error).Read("code", &code).Read("detail", &detail);
    if (!r.Finish()) return err;
    std::string c = error.empty() ? code : error;
    if (c.empty()) return err;
    return MakeRejection({422, c, detail});
  }
  return err;
}

// The backend's receipt of an upload: its "idempotent", none when the body
// is no JSON object holding it as true or false.
std::optional<bool> receiptOf(std::string_view body) {
  auto doc = base::ParseJson(body);
  if (!doc) return std::nullopt;
  base::JsonObjectReader reader(*doc);
  std::optional<bool> idem;
  reader.Read("idempotent", &idem);
  if (!reader.Finish()) return std::nullopt;
  return idem;
}

}  // namespace

const base::Error ErrNotRegistered = base::Error::Sentinel("this PC is not registered");
const base::Error ErrNoLongerAccepted = base::Error::Sentinel("the backend no longer accepts this PC's sign-in");

std::string Rejection::Error() const { return Detail.empty() ? Code : Code + ": " + Detail; }

bool Rejection::NeedsAHuman() const {
  return Code == "shop_mismatch" || Code == "cross_shop_duplicate" || Code == "previously_quarantined";
}

base::Error MakeRejection(Rejection r) {
  std::string msg = r.Error();
  return base::Error::Typed(std::move(r), std::move(msg));
}

void Job::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.FieldWhenNotEmpty("digest", Digest);
  w.Field("stem", Stem);
  w.Field("error_class", ErrorClass);
  w.FieldWhenNotEmpty("vendor", Vendor);
  w.FieldWhenNotEmpty("supplement", Supplement);
  w.FieldWhenNotEmpty("attempts", Attempts);
  w.FieldWhenNotEmpty("first_seen", FirstSeen);
  w.FieldWhenNotEmpty("last_error", LastError);
  w.FieldWhenNotEmpty("agent_version", Version);
  w.EndObject();
}

base::Duration BackstopFor(size_t bytes) {
  constexpr size_t kMiB = 1048576;
  int64_t mib = static_cast<int64_t>((bytes + kMiB - 1) / kMiB);
  int64_t secs = 600 + 60 * mib;
  if (secs > 3600) secs = 3600;
  return std::chrono::seconds(secs);
}

base::Result<Client> Client::New(std::string_view base, CredentialGetter getter) {
  std::string trimmed(base::TrimSpace(base));
  auto u = http::ParseUrl(trimmed);
  if (!u) return base::Fail(base::Wrap(u.error(), "backend URL"));
  if (auto st = auth::CheckBackendScheme(*u); !st) return base::Fail(st.error());
  Client c(std::move(*u), std::move(getter));
  c.http_ = http::NewClient();
  return c;
}

std::optional<auth::Credential> Client::current() const {
  if (!getter_) return std::nullopt;
  auto cred = getter_();
  if (!cred || !cred->Valid(now())) return std::nullopt;
  return cred;
}

std::string Client::urlFor(std::string_view path) const {
  http::Url u = base_;
  if (u.path.ends_with("/")) u.path.pop_back();
  u.path += path;
  return u.String();
}

base::Result<bool> Client::Have(const base::Context& ctx, std::string_view digest) const {
  auto cred = current();
  if (!cred) return base::Fail(ErrNotRegistered);
  const base::Duration noted = auth::ServerOffset();
  http::Request req;
  req.method = "HEAD";
  req.url = urlFor("/v1/ingest/bms/" + std::string(digest));
  req.headers.Set("Accept", "application/json");
  req.cancelled = http::CancelOn(ctx);
  if (auto st = auth::Sign(&*cred, req, "", now()); !st) return base::Fail(st.error());
  auto reply = http_->Do(req, {.timeout = kRequestLimit, .maxBody = 2048});
  if (!reply) return base::Fail(reply.error());
  auto [offset, dated] = auth::ObserveServerTime(reply->headers, now());
  // Whatever stands in front of the backend answers for it with a page:
  // no verdict on the document or on the sign-in.
  if (isPage(reply->headers, reply->body))
    return base::Fail(fmt::format("pre-check: {}{}", reply->statusText, pageWords(reply->body)));
  switch (reply->status) {
    case 200:
      return true;
    case 404:
      return false;
    case 401: {
      // A refusal caused by this PC's clock, which the reply's date has now corrected.
      if (dated && base::Duration(std::llabs((offset - noted).count())) > std::chrono::seconds(50)) return base::Fail(auth::MakeRefused("stale_timestamp"));
      // Sorted as the upload's refusal is, by its code; a reply to HEAD
      // carries no body, so usually there is none, and then the upload's
      // own reply tells.
      std::string code = auth::RefusalCode(reply->body);
      if (auto refused = auth::RequestRefused(401, code)) return base::Fail(*refused);
      if (code.empty()) return base::Fail("pre-check: " + reply->statusText);
      return base::Fail(noLongerAccepted("pre-check: " + reply->statusText));
    }
    case 403:
    case 410:
      return base::Fail(noLongerAccepted("pre-check: " + reply->statusText));
  }
  return base::Fail("pre-check: " + reply->statusText);
}

base::Result<Receipt> Client::Send(const base::Context& ctx, std::string_view name, std::string_view doc) const {
  auto cred = current();
  if (!cred) return base::Fail(ErrNotRegistered);
  auto held = Have(ctx, auth::Digest(doc));
  if (!held) {
    const base::Error& e = held.error();
    if (e.Is(ErrNoLongerAccepted)) return base::Fail(e);
    if (const auth::Refused* r = e.As<auth::Refused>(); r && r->Code != "stale_timestamp") return base::Fail(e);
    // Anything else (transport, an odd status, a page from something in
    // front of the backend, a 401 without its code, a clock refusal just
    // corrected) does not stop the delivery.
  }
  // A 200 is no proof that the backend holds the document: a maintenance
  // page or a proxy answers 200 as well. The upload's receipt tells.

  const auth::Credential signer = *cred;
  base::Clock* clock = clock_;
  ship::Target t;
  t.URL = urlFor("/v1/ingest/bms");
  t.ContentType = "application/xml";
  t.Method = "POST";
  t.Insecure = base_.scheme == "http";
  t.Timeout = BackstopFor(doc.size());
  t.Headers = {{"Accept", "application/json"}};
  t.Sign = [signer, clock](http::Request& req, std::string_view body) {
    return auth::Sign(&signer, req, body, base::Time::FromUnixNano(clock->NowUnixNanos()));
  };
  auto up = ship::Uploader::New(std::move(t));
  if (!up) return base::Fail(up.error());
  if (upload_) up->SetClient(upload_);
  ship::Result res;
  auto st = up->Upload(ctx, name, doc, &res);
  if (res.Status != 0) auth::ObserveServerTime(res.Header, now());
  if (!st) return base::Fail(classify(st.error(), name, res.Header));
  Receipt r{res.Status, false, res.Bytes, res.Raw, res.Took};
  // The backend's receipt is JSON with "idempotent"; a success without it
  // came from something else and delivered nothing.
  std::optional<bool> idem = receiptOf(res.Body);
  if (!idem || isPage(res.Header, res.Body))
    return base::Fail(notFromBackend(nullptr, name, res.Status,
                                     isPage(res.Header, res.Body) ? pageWords(res.Body) : " (no receipt in the reply)"));
  r.Idempotent = *idem;
  return r;
}

base::Outcome Client::ReportFailed(const base::Context& ctx, const Job& job) const {
  auto cred = current();
  if (!cred) return base::Fail(ErrNotRegistered);
  if (job.Stem.empty() || job.ErrorClass.empty()) return base::Fail("stem and error_class are required");
  base::JsonWriter w;
  job.WriteJson(w);
  std::string body = w.Take();
  http::Request req;
  req.method = "POST";
  // The token is one path segment however the backend spells it; the
  // signature covers the path exactly as sent.
  req.url = urlFor("/v1/agents/" + http::EscapeSegment(cred->Token) + "/jobs/failed");
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Accept", "application/json");
  req.body = body;
  req.hasBody = true;
  req.cancelled = http::CancelOn(ctx);
  if (auto st = auth::Sign(&*cred, req, body, now()); !st) return st;
  auto reply = http_->Do(req, {.timeout = kRequestLimit, .maxBody = 2048});
  if (!reply) return base::Fail(reply.error());
  auth::ObserveServerTime(reply->headers, now());
  if (reply->status >= 200 && reply->status <= 299) return {};
  return base::Fail(fmt::format("reporting {}: {}: {}", job.Stem, reply->statusText,
                                http::RedactAddresses(base::TrimSpace(reply->body))));
}

base::Outcome Client::Probe(const base::Context& ctx) const {
  // A page answering 200 or 404 fails inside Have.
  auto held = Have(ctx, std::string(64, '0'));
  if (!held) return base::Fail(held.error());
  return {};
}

}  // namespace deliver
