// Credential upkeep: before every pass the service picks up a credential that
// the control panel or the enrolment command stored, builds the delivery
// client when it started without one, renews the credential when it is due
// (recording the renewal in config.json) and restamps documents when the
// facility changes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/runner.h"
#include "auth/client.h"
#include "auth/credential.h"
#include "base/context.h"
#include "config/config.h"
#include "secret/store.h"

namespace agent {

// The credential every delivery reads; replaced whole, never changed in place.
using credentialPtr = std::shared_ptr<std::atomic<std::shared_ptr<const auth::Credential>>>;

// A getter that reads the pointer's current credential.
deliver::CredentialGetter credentialGetter(const credentialPtr& p);

// What the upkeep works with, captured at start-up.
struct upkeepState {
  std::shared_ptr<auth::Client> signIn;  // none without a backend address
  credentialPtr cred;
  runner* r = nullptr;
  std::string configDir;
  config::Config cfg;  // the run's copy, "backendUrl" already defaulted
  base::Context ctx = base::Context::Background();
  std::string toldExpired;  // the run-out credential's token, once said
};

// The upkeep step; does nothing without a sign-in client.
std::function<void()> credentialUpkeep(std::shared_ptr<upkeepState> s);

// A valid credential from config.json and the secret store, if there is one.
std::optional<auth::Credential> reloadCredential(const auth::Client& signIn, const std::string& configDir,
                                                 const base::Time& now);

// What a renewal changes in config.json: the credential's token (a renewal
// may bring a new one), expiry and issue time, its facility, and its shop
// name where the backend gave one.
void applyRenewal(config::Config& c, const auth::Credential& renewed);

// Records a renewal whole: the renewed secret with the keys of applyRenewal
// as one record (auth::SaveCredential), changing no other key the file
// holds; a file that exists but does not load is left as it is and the
// error says so. Only where there is no file yet does the run's copy stand
// in.
base::Outcome saveRenewal(const secret::Store& store, const std::string& configDir, const auth::Credential& renewed,
                         const config::Config& runCopy);

}  // namespace agent
