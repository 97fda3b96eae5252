// What the service knows about this PC's sign-in: whether someone needs to
// sign in (for the heartbeat and through it the window), whether a new
// sign-in has arrived in config.json, and the token the backend refused, so
// that nothing more is sent under it.
#include <fmt/format.h>

#include "agent/runner.h"
#include "auth/stored.h"
#include "base/gofmt.h"
#include "config/config.h"
#include "deliver/client.h"
#include "secret/store.h"

namespace agent {

void runner::useFacility(const std::string& f) {
  if (f == facility) return;
  facility = f;
  writer.reset();  // the next conversion makes one that stamps f
  if (f.empty())
    *out << "this shop has no CCC facility; documents carry only what EMS supplies\n";
  else
    *out << fmt::format("stamping documents with facility {}\n", f);
}

void runner::refuse(const std::string& token, const base::Error& e) {
  bool differed;
  {
    std::lock_guard<std::mutex> l(refusedMu);
    differed = token != refused;
    refused = token;
  }
  if (!differed) return;
  // A delivery's refusal says so already, with what the backend answered
  // ("the backend no longer accepts this PC's sign-in (pre-check: 401
  // Unauthorized)"): it is told as it stands, not inside the same words.
  const std::string said = e.Message();
  const std::string words = deliver::ErrNoLongerAccepted.Message();
  *err << fmt::format("{}; estimates are kept and will send once someone signs in again\n",
                      said.starts_with(words) ? said : fmt::format("{} ({})", words, said));
  beat(scanErr);
}

bool runner::isRefused(const std::string& token) {
  std::lock_guard<std::mutex> l(refusedMu);
  return !token.empty() && token == refused;
}

bool runner::clearRefused() {
  std::lock_guard<std::mutex> l(refusedMu);
  bool had = !refused.empty();
  refused.clear();
  return had;
}

std::string runner::signInState() {
  if (!expectDelivery) return "";
  std::optional<auth::Credential> held = cred ? cred() : std::nullopt;
  if (held && isRefused(held->Token)) return "revoked";
  if (held && held->Valid(now())) return "";
  if (!held) {
    if (configDir.empty()) return "needed";
    auto loaded = config::Load(configDir);
    if (!loaded.status || loaded.config.AgentToken.empty()) return "needed";
    // A stored secret that cannot be opened never expired: only a new
    // sign-in gives one that works.
    if (auto store = secret::New(configDir)) {
      auto stored = auth::StoredSecret(*store, loaded.config.AgentToken);
      if (!stored && !stored.error().Is(secret::ErrNoCredential)) return "needed";
    }
  }
  return "expired";
}

bool runner::signInArrived() {
  if (signInState().empty() || configDir.empty()) return false;
  auto loaded = config::Load(configDir);
  if (!loaded.status) return false;
  const std::string& token = loaded.config.AgentToken;
  if (token.empty() || isRefused(token)) return false;
  std::optional<auth::Credential> held = cred ? cred() : std::nullopt;
  if (!held) return true;
  return !(held->Token == token && held->Valid(now()));
}

}  // namespace agent
