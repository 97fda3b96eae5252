/*
 * Keeps the service's credential usable between passes. credentialUpkeep returns a step that runs
 * upkeep on the shared upkeepState, but only when a sign-in client exists. upkeep first swaps in a
 * credential reloaded from config.json and the secret store whenever the held one is missing,
 * expired or refused, building the delivery client and switching the facility on the way. It then
 * asks the sign-in client to renew when due and records a renewal through saveRenewal. Readers see
 * only whole replacements through the atomic pointer that credentialGetter reads.
 */
#include "agent/upkeep.h"

#include <fmt/format.h>

#include "auth/stored.h"
#include "platform/filesystem.h"

namespace agent {

// The getter holds its own reference to the shared pointer and loads whatever credential is
// current at each call; it gives none while nothing is stored.
deliver::CredentialGetter credentialGetter(const credentialPtr& p) {
  return [p]() -> std::optional<auth::Credential> {
    auto c = p->load();
    if (!c) return std::nullopt;
    return *c;
  };
}

// An expired credential counts as none here, so upkeep falls through to the run-out message rather
// than adopting one it cannot use.
std::optional<auth::Credential> reloadCredential(const auth::Client& signIn, const std::string& configDir,
                                                 const base::Time& now) {
  auto stored = auth::LoadCredential(signIn, configDir);
  if (!stored.cred || !stored.cred->Valid(now)) return std::nullopt;
  return *stored.cred;
}

void applyRenewal(config::Config& c, const auth::Credential& renewed) {
  c.AgentToken = renewed.Token;
  c.AgentID = renewed.Token;
  c.CredentialExpires = renewed.Expires;
  c.EnrolledAt = renewed.IssuedAt;
  c.FacilityID = renewed.FacilityID;
  if (!renewed.ShopName.empty()) c.ShopName = renewed.ShopName;
}

base::Outcome saveRenewal(const secret::Store& store, const std::string& configDir, const auth::Credential& renewed,
                         const config::Config& runCopy) {
  // No file yet: the run's copy is all there is to keep. Otherwise the
  // renewal goes on top of the file as it is now, so that a sign-in or
  // setting written meanwhile by the window or enroll stays.
  const bool fresh = !platform::RealFileSystem().Stat(config::Path(configDir));
  // When the file was absent, the config handed to the editor is replaced by the run's copy before
  // the renewal keys go on top; otherwise only those keys change.
  auto saved = auth::SaveCredential(store, configDir, renewed, [&](config::Config& c) {
    if (fresh) c = runCopy;
    applyRenewal(c, renewed);
  });
  if (!saved) return base::Fail(saved.error());
  return {};
}

namespace {

void upkeep(upkeepState& s) {
  runner& r = *s.r;
  std::shared_ptr<const auth::Credential> current = s.cred->load();
  base::Time now = r.now();
  // A refused token is treated like a missing one. A reload that gives back the same refused token
  // is not adopted, so only a different stored credential replaces it.
  if (!current || !current->Valid(now) || r.isRefused(current->Token)) {
    auto found = reloadCredential(*s.signIn, s.configDir, now);
    if (found && !r.isRefused(found->Token)) {
      auto fresh = std::make_shared<const auth::Credential>(*found);
      s.cred->store(fresh);
      // A service started without a credential has no delivery client yet; one that already has a
      // client keeps it.
      if (!r.backend) {
        if (auto c = deliver::Client::New(s.cfg.BackendURL, r.cred)) {
          r.backend = std::make_shared<deliver::Client>(std::move(*c));
          r.backendRef.store(r.backend);
        }
      }
      r.useFacility(fresh->FacilityID);
      *r.out << fmt::format("picked up a new credential for shop {}\n", fresh->ShopID);
      // Only when something had been refused is the failure count reset and the resumption
      // announced.
      if (r.clearRefused()) {
        *r.out << "signed in again; sending what was waiting\n";
        r.failures.store(0);
      }
      current = fresh;
    }
  }
  // With no credential, or a refused one and no replacement, there is nothing to renew or report.
  if (!current || r.isRefused(current->Token)) return;
  if (!current->Valid(now)) {
    // Past its expiry nothing renews it: a person must sign in again.
    if (s.toldExpired != current->Token) {
      s.toldExpired = current->Token;
      *r.err << "this PC's sign-in has run out; open Halvern Torvik Connect and sign in again. Estimates are "
                "converted and kept meanwhile and will send once someone signs in\n";
    }
    return;
  }

  auth::Client::Maintained m = s.signIn->Maintain(s.ctx, current.get());
  // A disconnection marks the token refused, so the next pass reloads instead of renewing. Other
  // failures leave the credential in place, and the next pass tries again while it stays valid.
  if (!m.status) {
    if (m.status.error().Is(auth::ErrDisconnected))
      r.refuse(current->Token, m.status.error());
    else if (!s.ctx.Done())  // a stop cut the renewal short; the next start tries again
      *r.err << fmt::format("credential renewal failed: {}\n", m.status.error().Message());
    return;
  }
  if (!m.renewed) return;
  // The renewed credential is in use before it is saved, so a failed save loses only the record.
  // s.cfg is updated first so that saveRenewal can stand it in for a missing file.
  s.cred->store(std::make_shared<const auth::Credential>(m.cred));
  r.useFacility(m.cred.FacilityID);
  applyRenewal(s.cfg, m.cred);
  if (auto st = saveRenewal(s.signIn->Store(), s.configDir, m.cred, s.cfg); !st)
    *r.err << fmt::format("could not record the renewal: {}\n", st.error().Message());
  *r.out << fmt::format("credential renewed; next expiry {}\n", m.cred.Expires.Format("2 Jan 2006"));
}

}  // namespace

std::function<void()> credentialUpkeep(std::shared_ptr<upkeepState> s) {
  return [s] {
    if (s->signIn) upkeep(*s);
  };
}

}  // namespace agent
