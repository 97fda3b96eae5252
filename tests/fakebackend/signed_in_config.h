// A configuration directory signed in to a fake backend as an enrolment
// leaves it, for tests and benchmarks that run the agent program itself.
#pragma once

#include <string>

#include "base/clock.h"
#include "config/config.h"
#include "fakebackend/fake_backend.h"
#include "secret/store.h"

namespace fakebackend {

// config.json names the backend, the agent "agt_1" and its shop and
// facility, the credential runs 90 days, and the secret store holds the
// signing secret. Auto-update is off and the update address answers
// nothing, so no check leaves the machine.
inline bool WriteSignedInConfig(FakeBackend& fake, const std::string& configDir) {
  fake.AddAgent("agt_1", "sekret");
  config::Config c = config::Defaults();
  c.BackendURL = fake.BaseUrl();
  c.AgentToken = c.AgentID = "agt_1";
  c.ShopID = "shop-1";
  c.FacilityID = "FAC-9";
  c.NoAutoUpdate = true;
  c.UpdateURL = "https://127.0.0.1:1/";
  base::Time now = base::Now(base::RealClock());
  c.EnrolledAt = now;
  c.CredentialExpires = now.Add(std::chrono::hours(24 * 90));
  if (!config::Save(c, configDir)) return false;
  auto store = secret::New(configDir);
  return store && store->Put("hash-secret", "sekret").has_value();
}

}  // namespace fakebackend
