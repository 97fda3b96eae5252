// The sign-in client: logs a person in, registers (enrols) this PC with the
// session the login returned, renews the PC's credential with a signed
// request, rebuilds the credential from the configuration's fields and the
// secret store, and keeps the PC's random fingerprint ("machine-id").
// Nothing is retried here; every failure goes back to the caller.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "auth/credential.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "http/client.h"
#include "http/url.h"
#include "secret/store.h"

namespace auth {

// "this PC has been disconnected": 403 or 410, or a 401 to a signed request
// that names no signature refusal code.
extern const base::Error ErrDisconnected;
// "sign-in rejected: check the email and password": a 401 to login or
// registration.
extern const base::Error ErrSignInRejected;

// "the backend could not be reached": the request never got a reply (no
// connection, a name that does not resolve, a time-out). The message keeps
// the transport's own words after the request's path.
extern const base::Error ErrUnreachable;
// "the backend answered with an error": a reply of a status that is neither
// a success nor one of the refusals above (a proxy's 502 among them). The
// message keeps the reply's status and first words.
extern const base::Error ErrBackendFailed;
// "the reply could not be read": a reply that is not the backend's JSON (a
// captive portal's page, say). The message keeps the reader's words.
extern const base::Error ErrUnreadableReply;

class Client {
 public:
  // Refuses a blank address ("no backend URL configured"), one that does not
  // parse ("backend URL: ..."), and anything but https outside 127.0.0.1
  // and localhost ("backend URL must be https").
  static base::Result<Client> New(std::string_view base, secret::Store store);

  base::Result<std::string> Fingerprint() const;
  // The session token for e-mail (trimmed) and password.
  base::Result<std::string> Login(const base::Context& ctx, std::string_view email, std::string_view password) const;
  // Registers this PC. The credential is not kept here: SaveCredential
  // (auth/stored.h) writes it with its configuration keys as one record.
  base::Result<Credential> Register(const base::Context& ctx, std::string_view session,
                                    std::string_view agentVersion) const;
  // Renews a valid credential (else ErrNotRegistered, nothing sent); the
  // caller keeps the result with SaveCredential.
  base::Result<Credential> Renew(const base::Context& ctx, const Credential& cred) const;
  // The stored credential for the configuration's fields, with the secret
  // stored for that token (StoredSecret); ErrNotRegistered without a token
  // or a stored secret. A secret that is stored but cannot be used
  // (damaged, empty, sealed elsewhere) gives that reason instead. Readers
  // of "config.json" go through LoadCredential, which reads the file and
  // the secret as one record.
  base::Result<Credential> Load(std::string_view token, std::string_view shopId, std::string_view shopName,
                                std::string_view facilityId, const base::Time& issuedAt, const base::Time& expires) const;
  struct Maintained {
    Credential cred;
    bool renewed = false;
    base::Outcome status;
  };
  // Renews cred when it is due; otherwise gives it back unchanged.
  Maintained Maintain(const base::Context& ctx, const Credential* cred) const;
  // Whether a signing secret is stored ("hash-secret" exists).
  bool Registered() const;

  const secret::Store& Store() const { return store_; }
  void SetClock(base::Clock* clock) { clock_ = clock; }
  void SetHTTP(std::shared_ptr<http::Client> c) { http_ = std::move(c); }

 private:
  struct Reply {
    int status = 0;
    std::string statusText;
    std::string body;
  };
  Client(http::Url base, secret::Store store) : base_(std::move(base)), store_(std::move(store)) {}
  std::string urlFor(std::string_view path) const;
  base::Outcome call(const base::Context& ctx, std::string_view path, std::string_view body, const Credential* signer,
                    std::string* replyBody) const;
  base::Result<Credential> adopt(std::string_view path, std::string_view body) const;
  base::Time now() const { return base::Time::FromUnixNano(clock_->NowUnixNanos()); }

  http::Url base_;
  secret::Store store_;
  std::shared_ptr<http::Client> http_;
  base::Clock* clock_ = &base::RealClock();
};

// The backend address rule the sign-in and delivery clients share: https,
// or plain http to exactly 127.0.0.1 or localhost.
base::Outcome CheckBackendScheme(const http::Url& u);

}  // namespace auth
