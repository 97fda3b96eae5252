#include "auth/stored.h"

#include <iostream>
#include <optional>

namespace auth {

namespace {

constexpr std::string_view kSecret = "hash-secret";
// The token and secret being written, as token + "\n" + secret: a token
// travels in a header and so never holds a line feed.
constexpr std::string_view kPending = "hash-secret-next";

constexpr int kReadTries = 5;

void setCredentialKeys(config::Config& c, const Credential& cred) {
  c.AgentToken = cred.Token;
  c.AgentID = cred.Token;
  c.EnrolledAt = cred.IssuedAt.IsZero() ? std::nullopt : std::optional<base::Time>(cred.IssuedAt);
  c.CredentialExpires = cred.Expires.IsZero() ? std::nullopt : std::optional<base::Time>(cred.Expires);
}

}  // namespace

base::Result<std::string> StoredSecret(const secret::Store& store, std::string_view token) {
  if (auto pending = store.Get(kPending)) {
    const size_t cut = pending->find('\n');
    if (cut != std::string::npos && !token.empty() && std::string_view(*pending).substr(0, cut) == token)
      return pending->substr(cut + 1);
  }
  return store.Get(kSecret);
}

base::Result<config::Config> SaveCredential(const secret::Store& store, const std::string& dir, const Credential& cred,
                                            const std::function<void(config::Config&)>& change) {
  auto lock = config::LockWriters(dir);
  if (auto st = store.Put(kPending, cred.Token + "\n" + cred.Secret); !st)
    return base::Fail(base::Wrap(st.error(), "storing the secret"));
  std::optional<std::string> fileToken;
  auto written = config::UpdateHeld(dir, [&](config::Config& c) -> base::Outcome {
    fileToken = c.AgentToken;
    if (change) change(c);
    setCredentialKeys(c, cred);
    return {};
  });
  if (!written) {
    // The backend signs a token it kept with the secret it just issued:
    // that is the one the file's token now needs.
    if (fileToken && *fileToken == cred.Token)
      if (auto st = store.Put(kSecret, cred.Secret); !st)
        std::cerr << "warning: keeping the renewed secret: " << st.error().Message() << "\n" << std::flush;
    if (auto st = store.Delete(kPending); !st)
      std::cerr << "warning: " << st.error().Message() << "\n" << std::flush;
    return base::Fail(written.error());
  }
  // Should this fail, the pending entry still names the file's token and
  // keeps the record whole until the next write.
  if (auto st = store.Put(kSecret, cred.Secret); !st) {
    std::cerr << "warning: " << st.error().Message() << "\n" << std::flush;
    return written;
  }
  if (auto st = store.Delete(kPending); !st) std::cerr << "warning: " << st.error().Message() << "\n" << std::flush;
  return written;
}

base::Outcome ForgetCredential(const secret::Store& store, const std::string& dir,
                               const std::function<void(config::Config&)>& change) {
  auto lock = config::LockWriters(dir);
  if (change) {
    auto written = config::UpdateHeld(dir, [&](config::Config& c) -> base::Outcome {
      change(c);
      return {};
    });
    if (!written) return base::Fail(written.error());
  }
  if (auto st = store.Delete(kPending); !st) return st;
  return store.Delete(kSecret);
}

Stored LoadCredential(const Client& client, const std::string& dir) {
  Stored s{config::Defaults(), {}, base::Fail(ErrNotRegistered)};
  // A writer changes the file before the secret it replaces: a token that
  // is still the file's after the secret was read went with that secret.
  for (int i = 0; i < kReadTries; i++) {
    auto loaded = config::Load(dir);
    s.cfg = std::move(loaded.config);
    s.status = std::move(loaded.status);
    if (!s.status) {
      s.cred = base::Fail(ErrNotRegistered);
      return s;
    }
    const config::Config& c = s.cfg;
    auto times = c.Credential();
    s.cred = client.Load(c.AgentToken, c.ShopID, c.ShopName, c.FacilityID, times.issued, times.expires);
    auto again = config::Load(dir);
    if (again.status && again.config.AgentToken == c.AgentToken) return s;
  }
  return s;
}

}  // namespace auth
