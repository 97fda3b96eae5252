// The delivery client: carries converted documents to the backend under the
// PC's current credential. A signed pre-check asks whether the backend
// already holds the document; a signed upload sends it when it does not;
// failures come back sorted into the classes the service's policy rests on
// (ErrNotRegistered, ErrNoLongerAccepted, auth::Refused, Rejection, a
// ship::StatusError, transport failures). The client holds no credential of
// its own: it asks the getter before every request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/credential.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/gotime.h"
#include "http/client.h"
#include "http/url.h"

namespace base {
class JsonWriter;
}

namespace deliver {

// "this PC is not registered" (this package's own value: no valid credential).
extern const base::Error ErrNotRegistered;
// "the backend no longer accepts this PC's sign-in".
extern const base::Error ErrNoLongerAccepted;

using CredentialGetter = std::function<std::optional<auth::Credential>()>;

struct Receipt {
  int Status = 0;
  bool Idempotent = false;  // the backend already held the document
  int64_t Bytes = 0;
  int64_t Raw = 0;
  base::Duration Took{0};
};

// A document the backend refused on its merits (422 with a code).
struct Rejection {
  int Status = 422;
  std::string Code;
  std::string Detail;
  std::string Error() const;  // code, or "code: detail"
  // Held for a person rather than retried.
  bool NeedsAHuman() const;
};
base::Error MakeRejection(Rejection r);

// A reply that came from something standing between this PC and the
// backend instead of from the backend: a page made for a browser (a
// maintenance page, a proxy's block page, a captive portal's sign-in, a
// load balancer's or CDN's error page), or a success without the backend's
// receipt. It is neither a delivery nor a refusal: the document is retried.
// The reply's StatusError (when it had an error status) stays in the chain.
struct NotFromBackend {
  int Status = 0;
};

// The failure report of a document held for a person.
struct Job {
  std::string Digest;  // the journal key
  std::string Stem;
  std::string ErrorClass;
  std::string Vendor;
  int64_t Supplement = 0;
  int64_t Attempts = 0;
  std::string FirstSeen;
  std::string LastError;
  std::string Version;
  void WriteJson(base::JsonWriter& w) const;
};

class Client {
 public:
  static base::Result<Client> New(std::string_view base, CredentialGetter getter);

  // Whether the pre-check of this digest was answered 200 (held) or 404.
  // A 200 proves nothing by itself (a maintenance page answers 200 too), so
  // Send never skips the upload on it; a 401 that names no refusal code (a
  // HEAD reply carries no body) is no verdict on the sign-in either.
  base::Result<bool> Have(const base::Context& ctx, std::string_view digest) const;
  // Pre-check, then the upload, whose receipt says whether the backend
  // already held the document. Only the backend's own receipt (JSON with
  // "idempotent") is a delivery.
  base::Result<Receipt> Send(const base::Context& ctx, std::string_view name, std::string_view doc) const;
  base::Outcome ReportFailed(const base::Context& ctx, const Job& job) const;
  // The pre-check of a digest of 64 zeros: none when it answered 200 or 404
  // with something that is not a page for a browser.
  base::Outcome Probe(const base::Context& ctx) const;

  void SetClock(base::Clock* clock) { clock_ = clock; }
  void SetHTTP(std::shared_ptr<http::Client> c) { http_ = std::move(c); }
  void SetUploadClient(std::shared_ptr<http::Client> c) { upload_ = std::move(c); }

 private:
  Client(http::Url base, CredentialGetter getter) : base_(std::move(base)), getter_(std::move(getter)) {}
  std::optional<auth::Credential> current() const;
  std::string urlFor(std::string_view path) const;
  base::Time now() const { return base::Time::FromUnixNano(clock_->NowUnixNanos()); }

  http::Url base_;
  CredentialGetter getter_;
  std::shared_ptr<http::Client> http_;
  std::shared_ptr<http::Client> upload_;
  base::Clock* clock_ = &base::RealClock();
};

// The overall limit of one document upload: 600 seconds plus 60 for every
// started MiB, at most 3600.
base::Duration BackstopFor(size_t bytes);

}  // namespace deliver
