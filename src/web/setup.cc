#include "web/setup.h"

#include <iostream>

#include <fmt/format.h>

#include "auth/stored.h"
#include "http/url.h"
#include "secret/store.h"
#include "status/status.h"

namespace web {

namespace {

constexpr auto kFolderSearchLimit = std::chrono::seconds(20);

constexpr std::pair<std::string_view, std::string_view> kChecklist[] = {
    {"signin", "Signed in"},
    {"shop", "Matched your shop"},
    {"register", "Registered this PC"},
    {"folder", "Looked for your export folder"},
    {"service", "Background service"},
};

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

}  // namespace

void Step::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.Field("key", Key);
  w.Field("label", Label);
  w.FieldWhenNotEmpty("detail", Detail);
  w.Field("state", State);
  w.EndObject();
}

void SetupView::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.Field("connected", Connected);
  w.FieldWhenNotEmpty("shop", Shop);
  w.FieldWhenNotEmpty("shopId", ShopID);
  w.FieldWhenNotEmpty("facilityId", FacilityID);
  w.FieldWhenNotEmpty("backend", http::RedactUrl(Backend));  // the page only tells whether there is one
  w.FieldWhenNotEmpty("renews", Renews);
  w.FieldWhenNotEmpty("stale", Stale);
  w.Field("steps", Steps);
  w.FieldWhenNotEmpty("suggestedDir", SuggestedDir);
  w.EndObject();
}

Setup::Setup(std::string dir, std::string version, std::string defaultEndpoint, base::Clock& clock)
    : cfgDir_(std::move(dir)), defaultEndpoint_(std::move(defaultEndpoint)), version_(std::move(version)), clock_(clock) {
  search_ = [](const base::Context& ctx) { return discover::Search(ctx, {}, 0, kFolderSearchLimit); };
  reset();
}

base::Result<std::unique_ptr<Setup>> NewSetup(const std::string& dir, const std::string& version,
                                              const std::string& defaultEndpoint, base::Clock* clock) {
  std::unique_ptr<Setup> s(new Setup(dir, version, defaultEndpoint, clock ? *clock : base::RealClock()));
  // A configuration that does not load leaves the defaults; saving over it
  // is refused until it is put right.
  config::Config c = config::Load(dir).config;
  if (c.BackendURL.empty()) c.BackendURL = defaultEndpoint;
  auto store = secret::New(dir);
  if (!store) return base::Fail(store.error());
  if (!c.BackendURL.empty()) {
    if (auto client = auth::Client::New(c.BackendURL, *store)) {
      client->SetClock(&s->clock_);
      s->client_ = std::move(*client);
    }
  }
  s->adopt(std::move(c));
  return s;
}

void Setup::adopt(config::Config c) {
  if (c.AgentToken.empty()) {
    cred_.reset();
  } else if (cred_ && cred_->Token == c.AgentToken) {
    // The service's renewal keeps the token and moves the times on.
    auto times = c.Credential();
    cred_->IssuedAt = times.issued;
    cred_->Expires = times.expires;
    cred_->ShopID = c.ShopID;
    cred_->ShopName = c.ShopName;
    cred_->FacilityID = c.FacilityID;
  } else {
    // Another program signed this PC in: its secret is in the store.
    cred_ = loadCredential(c);
  }
  if (c.BackendURL.empty()) c.BackendURL = defaultEndpoint_;
  cfg_ = std::move(c);
}

std::optional<auth::Credential> Setup::loadCredential(const config::Config& c) const {
  if (!client_) return std::nullopt;
  auto times = c.Credential();
  auto cred = client_->Load(c.AgentToken, c.ShopID, c.ShopName, c.FacilityID, times.issued, times.expires);
  if (!cred) return std::nullopt;
  // A sign-in by another program since c was read may have stored its own
  // secret: the next reload takes that one with its token.
  if (config::Load(cfgDir_).config.AgentToken != c.AgentToken) return std::nullopt;
  return std::move(*cred);
}

void Setup::Reload() {
  std::lock_guard saving(saveMu_);
  auto loaded = config::Load(cfgDir_);
  if (!loaded.status) return;  // the copy stays as the file last was
  std::lock_guard lock(mu_);
  adopt(std::move(loaded.config));
}

bool Setup::Connected() const {
  const base::Time t = now();
  std::lock_guard lock(mu_);
  return cred_ && cred_->Valid(t);
}

std::optional<auth::Credential> Setup::Credential() const {
  std::lock_guard lock(mu_);
  return cred_;
}

config::Config Setup::Config() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

std::string Setup::WatchDir() const {
  std::lock_guard lock(mu_);
  return cfg_.WatchDir;
}

SetupView Setup::View() const {
  const base::Time t = now();
  std::lock_guard lock(mu_);
  SetupView v;
  v.Connected = cred_ && cred_->Valid(t);
  if (cred_) {
    v.Shop = cred_->ShopName;
    v.ShopID = cred_->ShopID;
    v.FacilityID = cred_->FacilityID;
    if (!cred_->Expires.IsZero()) {
      // The service renews at two thirds of the lifetime, so that is the day
      // shown; whole days, truncated toward zero, and negative once expired.
      // Without an issue time only the expiry is known.
      const base::Time due = cred_->RenewalDue();
      const base::Time shown = due.IsZero() || !cred_->Valid(t) ? cred_->Expires : due;
      const int64_t days = shown.Sub(t) / std::chrono::hours(24);
      v.Renews = days <= 0 && cred_->Valid(t) ? "within a day" : fmt::format("in {} days", days);
    }
    v.Stale = cred_->Stale(t);
  }
  v.Backend = cfg_.BackendURL;
  v.Steps = steps_;
  if (cfg_.WatchDir.empty()) v.SuggestedDir = cfg_.SuggestedDir;
  return v;
}

void Setup::reset() {
  steps_.clear();
  for (const auto& [key, label] : kChecklist) steps_.push_back({std::string(key), std::string(label), "", "pending"});
}

void Setup::mark(std::string_view key, std::string_view state, std::string_view detail) {
  for (Step& s : steps_) {
    if (s.Key != key) continue;
    s.State = state;
    if (!detail.empty()) s.Detail = detail;
  }
}

void Setup::step(std::string_view key, std::string_view state, std::string_view detail) {
  std::lock_guard lock(mu_);
  mark(key, state, detail);
}

void Setup::fail(std::string_view key, std::string_view error) { step(key, "failed", error); }

base::Outcome Setup::failShown(std::string_view key, const base::Error& err, std::string_view otherwise) {
  if (err.Is(auth::ErrSignInRejected) || err.Is(auth::ErrDisconnected)) {
    fail(key, err.Message());
    return base::Fail(err);
  }
  // The system's words (an address, a proxy's page, a library's message)
  // mean nothing to the person at the counter; they go to the log, the step
  // and the reply get a sentence.
  std::string_view shown = otherwise;
  if (err.Is(auth::ErrUnreachable))
    shown = kUnreachableText;
  else if (err.Is(auth::ErrUnreadableReply))
    shown = kNotTheBackendText;
  else if (err.Is(auth::ErrBackendFailed))
    shown = kBackendFailedText;
  std::cerr << "sign-in: " << err.Message() << "\n" << std::flush;
  fail(key, shown);
  return base::Fail(base::WrapAs(err, std::string(shown)));
}

void Setup::SetFolderSearch(FolderSearch search) {
  std::lock_guard lock(mu_);
  search_ = std::move(search);
}

std::optional<std::pair<std::string, std::string>> Setup::findFolder(const base::Context& ctx) {
  FolderSearch search;
  {
    std::lock_guard lock(mu_);
    search = search_;
  }
  for (const discover::Candidate& c : search(ctx))
    if (c.Envelopes >= 1)
      return std::pair{c.Dir, fmt::format("{} · {} {}", c.Dir, c.Envelopes, c.Envelopes == 1 ? "estimate" : "estimates")};
  return std::nullopt;
}

base::Outcome Setup::SignIn(const base::Context& ctx, std::string_view email, std::string_view password,
                           std::string_view backend) {
  std::string address;
  {
    std::lock_guard lock(mu_);
    // A typed address is kept only once a sign-in has worked through it:
    // until then "config.json", which the service reads, keeps the old one.
    address = backend.empty() ? cfg_.BackendURL : std::string(backend);
    reset();
    mark("signin", "running", "");
  }
  if (address.empty()) {
    fail("signin", "No backend address configured");
    return base::Fail("no backend address configured");
  }
  auto store = secret::New(cfgDir_);
  if (!store) return failShown("signin", store.error());
  auto client = auth::Client::New(address, *store);
  if (!client) return failShown("signin", client.error(), kBadAddressText);
  client->SetClock(&clock_);

  auto session = client->Login(ctx, email, password);
  if (!session) return failShown("signin", session.error());
  step("signin", "done", email);

  step("register", "running");
  auto cred = client->Register(ctx, *session, version_);
  if (!cred) return failShown("register", cred.error());
  step("register", "done", "Connection valid 90 days, renews by itself");
  step("shop", "done", fmt::format("{} · {}", orDash(cred->ShopName), cred->ShopID));

  step("folder", "running");
  auto found = findFolder(ctx);
  step("folder", "done",
       found ? "Suggested " + found->second + "; you will confirm it next" : "Not found yet; you will choose it next");

  // The token, its secret and the times as one record: a sign-in in
  // another panel at the same moment never leaves the file's token with
  // this one's secret. A save that fails leaves both as they were.
  const std::string suggested = found ? found->first : "";
  std::lock_guard saving(saveMu_);
  auto written = auth::SaveCredential(*store, cfgDir_, *cred, [&](config::Config& c) {
    c.BackendURL = address;
    c.ShopID = cred->ShopID;
    c.ShopName = cred->ShopName;
    c.FacilityID = cred->FacilityID;
    if (c.WatchDir.empty()) c.SuggestedDir = suggested;
  });
  if (!written) {
    std::cerr << "saving " << config::Path(cfgDir_) << ": " << written.error().Message() << "\n" << std::flush;
    fail("service", kSignInNotSavedText);
    return base::Fail(base::WrapAs(written.error(), std::string(kSignInNotSavedText)));
  }
  {
    std::lock_guard lock(mu_);
    client_ = std::move(*client);
    cred_ = *cred;
    adopt(std::move(*written));
  }
  // The panel starts nothing: the service, where one runs, reads the new
  // sign-in from "config.json" on its own.
  auto hb = status::Read(config::ServiceDir(cfgDir_));
  if (hb && hb->Alive(now()))
    step("service", "done", "The background service picks this sign-in up within a minute");
  else
    step("service", "pending", "The background service is not running on this PC; estimates are sent once it runs");
  return {};
}

base::Outcome Setup::Disconnect() {
  // "config.json" first: while it still names the token the service keeps
  // sending, so nothing else changes unless the file no longer does. The
  // secret goes in the same turn of the writers' lock, so a sign-in in
  // another panel meanwhile keeps its own.
  auto store = secret::New(cfgDir_);
  if (!store) return base::Fail(base::WrapAs(store.error(), std::string(kDisconnectNotSavedText)));
  std::lock_guard saving(saveMu_);
  auto st = auth::ForgetCredential(*store, cfgDir_, [](config::Config& c) {
    c.AgentID.clear();
    c.AgentToken.clear();
    c.CredentialExpires.reset();
    c.EnrolledAt.reset();
  });
  auto now = config::Load(cfgDir_);
  if (!st) {
    std::cerr << "disconnect: " << st.error().Message() << "\n" << std::flush;
    // Without a token in the file the secret signs nothing; one that could
    // not be removed is replaced by the next sign-in.
    if (!now.status || !now.config.AgentToken.empty())
      return base::Fail(base::WrapAs(st.error(), std::string(kDisconnectNotSavedText)));
  }
  std::lock_guard lock(mu_);
  cred_.reset();
  if (now.status) adopt(std::move(now.config));
  reset();
  return {};
}

base::Outcome Setup::saveChange(const std::function<void(config::Config&)>& change) {
  std::lock_guard saving(saveMu_);
  auto written = config::Update(cfgDir_, change);
  if (!written) {
    // The page says what failed in a shop's words; the detail is for support.
    std::cerr << "saving " << config::Path(cfgDir_) << ": " << written.error().Message() << "\n" << std::flush;
    return base::Fail(written.error());
  }
  std::lock_guard lock(mu_);
  adopt(std::move(*written));
  return {};
}

base::Outcome Setup::SetWatchDir(const std::string& folder) {
  if (WatchDir() == folder) return {};
  auto st = saveChange([&](config::Config& c) {
    c.WatchDir = folder;
    c.SuggestedDir.clear();
  });
  if (st) step("folder", "done", folder);
  return st;
}

base::Outcome Setup::SetInterval(base::Duration every) {
  return saveChange([&](config::Config& c) { c.Interval = config::Duration::Of(every); });
}

base::Outcome Setup::SetAutoUpdate(bool on) {
  return saveChange([&](config::Config& c) { c.NoAutoUpdate = !on; });
}

}  // namespace web
