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

// An upload's failure, sorted into the classes the service acts on.
base::Error classify(const base::Error& err) {
  const ship::StatusError* se = err.As<ship::StatusError>();
  if (!se) return err;
  if (se->Status == 401 || se->Status == 403) {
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
  auto reply = http_->Do(req, {.timeout = kRequestLimit, .maxBody = 0});
  if (!reply) return base::Fail(reply.error());
  auto [offset, dated] = auth::ObserveServerTime(reply->headers, now());
  switch (reply->status) {
    case 200:
      return true;
    case 404:
      return false;
    case 401:
      // A refusal caused by this PC's clock, which the reply's date has now corrected.
      if (dated && base::Duration(std::llabs((offset - noted).count())) > std::chrono::seconds(50)) return base::Fail(auth::MakeRefused("stale_timestamp"));
      [[fallthrough]];
    case 403:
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
    // Anything else (transport, an odd status, a clock refusal just
    // corrected) does not stop the delivery.
  } else if (*held) {
    return Receipt{200, true, static_cast<int64_t>(doc.size()), static_cast<int64_t>(doc.size()), base::Duration(0)};
  }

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
  if (!st) return base::Fail(classify(st.error()));
  Receipt r{res.Status, false, res.Bytes, res.Raw, res.Took};
  if (auto body = base::ParseJson(res.Body)) {
    base::JsonObjectReader reader(*body);
    bool idem = false;
    reader.Read("idempotent", &idem);
    if (reader.Finish()) r.Idempotent = idem;
  }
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
  return base::Fail(fmt::format("reporting {}: {}: {}", job.Stem, reply->statusText, base::TrimSpace(reply->body)));
}

base::Outcome Client::Probe(const base::Context& ctx) const {
  auto held = Have(ctx, std::string(64, '0'));
  if (!held) return base::Fail(held.error());
  return {};
}

}  // namespace deliver
