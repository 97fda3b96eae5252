#include "agent/upkeep.h"

#include <fmt/format.h>

#include "platform/filesystem.h"

namespace agent {

deliver::CredentialGetter credentialGetter(const credentialPtr& p) {
  return [p]() -> std::optional<auth::Credential> {
    auto c = p->load();
    if (!c) return std::nullopt;
    return *c;
  };
}

std::optional<auth::Credential> reloadCredential(const auth::Client& signIn, const std::string& configDir,
                                                 const base::Time& now) {
  auto loaded = config::Load(configDir);
  if (!loaded.status || loaded.config.AgentToken.empty()) return std::nullopt;
  const config::Config& c = loaded.config;
  auto times = c.Credential();
  auto cred = signIn.Load(c.AgentToken, c.ShopID, c.ShopName, c.FacilityID, times.issued, times.expires);
  if (!cred || !cred->Valid(now)) return std::nullopt;
  return *cred;
}

void applyRenewal(config::Config& c, const auth::Credential& renewed) {
  c.CredentialExpires = renewed.Expires;
  c.EnrolledAt = renewed.IssuedAt;
  c.FacilityID = renewed.FacilityID;
  if (!renewed.ShopName.empty()) c.ShopName = renewed.ShopName;
}

base::Outcome saveRenewal(const std::string& configDir, const auth::Credential& renewed,
                         const config::Config& runCopy) {
  if (!platform::RealFileSystem().Stat(config::Path(configDir))) {
    // No file yet: the run's copy is all there is to keep.
    config::Config c = runCopy;
    applyRenewal(c, renewed);
    return config::Save(c, configDir);
  }
  // Under the writers' lock, on top of the file as it is now, so that a
  // sign-in or setting written meanwhile by the window or enroll stays.
  auto updated = config::Update(configDir, [&](config::Config& c) { applyRenewal(c, renewed); });
  if (!updated) return base::Fail(updated.error());
  return {};
}

namespace {

void upkeep(upkeepState& s) {
  runner& r = *s.r;
  std::shared_ptr<const auth::Credential> current = s.cred->load();
  base::Time now = r.now();
  if (!current || !current->Valid(now) || r.isRefused(current->Token)) {
    auto found = reloadCredential(*s.signIn, s.configDir, now);
    if (found && !r.isRefused(found->Token)) {
      auto fresh = std::make_shared<const auth::Credential>(*found);
      s.cred->store(fresh);
      if (!r.backend) {
        if (auto c = deliver::Client::New(s.cfg.BackendURL, r.cred)) {
          r.backend = std::make_shared<deliver::Client>(std::move(*c));
          r.backendRef.store(r.backend);
        }
      }
      r.useFacility(fresh->FacilityID, s.bmsVersion, s.partnerKey, s.providerName);
      *r.out << fmt::format("picked up a new credential for shop {}\n", fresh->ShopID);
      if (r.clearRefused()) {
        *r.out << "signed in again; sending what was waiting\n";
        r.failures.store(0);
      }
      current = fresh;
    }
  }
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
  if (!m.status) {
    if (m.status.error().Is(auth::ErrDisconnected))
      r.refuse(current->Token, m.status.error());
    else if (!s.ctx.Done())  // a stop cut the renewal short; the next start tries again
      *r.err << fmt::format("credential renewal failed: {}\n", m.status.error().Message());
    return;
  }
  if (!m.renewed) return;
  s.cred->store(std::make_shared<const auth::Credential>(m.cred));
  r.useFacility(m.cred.FacilityID, s.bmsVersion, s.partnerKey, s.providerName);
  applyRenewal(s.cfg, m.cred);
  if (auto st = saveRenewal(s.configDir, m.cred, s.cfg); !st)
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
