// The PC's backend credential and the signing of requests with it: the
// document digest, the canonical request text and its HMAC, the process-wide
// clock offset taken from the backend's "Date" replies, and the backend's
// signature refusals (Refused).
//
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/duration.h"
#include "base/error.h"
#include "base/gotime.h"
#include "http/client.h"

namespace auth {

struct Credential {
  std::string Token;   // agent token, sent as "X-Agent-Token"
  std::string Secret;  // HMAC key: the bytes of the issued "hash_secret"
  std::string ShopID;
  std::string ShopName;
  std::string FacilityID;
  base::Time IssuedAt;  // the zero time when absent
  base::Time Expires;

  // Token and Secret present and now before Expires; never without an expiry.
  bool Valid(const base::Time& now) const;
  // From two thirds, and from 0.833, of the lifetime on; false when either
  // time is absent.
  bool DueForRenewal(const base::Time& now) const;
  // When renewal falls due: two thirds of the lifetime; the zero time when
  // either time is absent.
  base::Time RenewalDue() const;
  bool Stale(const base::Time& now) const;
};

// A 401 whose code says the signature, not the PC, was refused.
struct Refused {
  int Status = 401;
  std::string Code;
  std::string Error() const;
};
// The error carrying a Refused (found again with As<Refused>).
base::Error MakeRefused(std::string code);

// "this PC is not registered": Sign without a usable credential, and the
// sign-in client's own failures of that kind.
extern const base::Error ErrNotRegistered;

// SHA-256 of data as 64 lower-case hex characters.
std::string Digest(std::string_view data);
// method, path, timestamp, nonce and digest joined by line feeds.
std::string Canonical(std::string_view method, std::string_view path, std::string_view timestamp,
                      std::string_view nonce, std::string_view digest);
// Sets the five signature headers on req for body, timestamped now plus the
// clock offset. Fails with ErrNotRegistered for a missing or empty
// credential and "generating nonce: ..." when randomness fails.
base::Outcome Sign(const Credential* cred, http::Request& req, std::string_view body, const base::Time& now);

// Takes the backend's clock from a reply's first "Date": gives the offset
// stored (0 for under 30 seconds) and whether a readable date was there.
std::pair<base::Duration, bool> ObserveServerTime(const http::Headers& headers, const base::Time& now);
// The current offset: backend clock minus this PC's.
base::Duration ServerOffset();
// Sets the offset directly (tests, and a process that starts afresh).
void SetServerOffset(base::Duration offset);

// The code an error reply names ("error", else "code"), or empty text.
std::string RefusalCode(std::string_view body);
// A Refused for a 401 with one of the signature refusal codes, else none.
std::optional<base::Error> RequestRefused(int status, std::string_view code);
bool IsSignatureRefusalCode(std::string_view code);

}  // namespace auth
