// The settings drawer's routes: the service's scan interval, automatic
// updates and on-screen masking, and the search for export folders.
// Interval and updates go to "config.json" through the Setup, for the
// service; masking lives only in this panel.
#include "base/json_writer.h"
#include "base/text.h"
#include "discover/candidate.h"
#include "discover/registry_hint.h"
#include "http/url.h"
#include "web/body.h"
#include "web/server.h"

namespace web {

namespace {

constexpr int kAllowedMinutes[] = {15, 30, 60};
constexpr int kDefaultMinutes = 30;
constexpr auto kSearchLimit = std::chrono::seconds(45);

bool allowedMinutes(int64_t m) {
  for (int a : kAllowedMinutes)
    if (m == a) return true;
  return false;
}

// The configured interval in whole minutes; an interval under a minute
// shows the default.
int64_t everyMinutes(const config::Duration& interval) {
  const int64_t m = std::chrono::duration_cast<std::chrono::minutes>(interval.D()).count();
  return m >= 1 ? m : kDefaultMinutes;
}

// The roots of a search: comma-separated, blanks and empty parts dropped.
std::vector<std::string> rootsOf(std::string_view text) { return base::SplitTrimmed(text, ','); }

}  // namespace


void Server::writeSettings(Response& res) {
  base::JsonWriter w;
  w.BeginObject();
  if (setup_) {
    setup_->Reload();
    const config::Config cfg = setup_->Config();
    const SetupView v = setup_->View();
    w.Field("watchDir", cfg.WatchDir);
    w.Field("everyMinutes", everyMinutes(cfg.Interval));
    w.Field("redact", redactor_->Enabled());
    w.Field("autoUpdate", !cfg.NoAutoUpdate);
    w.FieldWhenNotEmpty("shop", v.Shop);
    w.FieldWhenNotEmpty("shopId", v.ShopID);
    w.FieldWhenNotEmpty("facilityId", v.FacilityID);
    w.FieldWhenNotEmpty("backend", http::RedactUrl(cfg.BackendURL));
    w.FieldWhenNotEmpty("renews", v.Renews);
    w.Field("connected", v.Connected);
  } else {
    w.Field("watchDir", state_->Dir());
    w.Field("everyMinutes", everyMinutes(config::Defaults().Interval));
    w.Field("redact", redactor_->Enabled());
    w.Field("autoUpdate", true);
    w.Field("connected", false);
  }
  w.FieldWhenNotEmpty("version", version_);
  w.EndObject();
  writeJSON(res, w.str());
}

void Server::handleSettings(const Request& req, Response& res) {
  if (req.method == "GET") return writeSettings(res);
  if (req.method != "POST") return writeError(res, 405, "GET or POST");

  auto body = settingsBody(req);
  if (!body) return writeError(res, 400, kUnreadableRequest);
  const auto& [minutes, redact, autoUpdate] = *body;

  if (redact && *redact != redactor_->Enabled()) {
    redactor_->SetEnabled(*redact);
    state_->SetRedacted(*redact);
    // Nothing rendered under the old setting may be shown or kept.
    state_->DropConverted();
  }
  if (minutes) {
    if (!allowedMinutes(*minutes)) return writeError(res, 400, "choose 15, 30 or 60 minutes");
    if (setup_)
      if (auto st = setup_->SetInterval(std::chrono::minutes(*minutes)); !st)
        return writeError(res, 500, std::string(kSettingNotSavedText));
  }
  if (autoUpdate && setup_)
    if (auto st = setup_->SetAutoUpdate(*autoUpdate); !st)
      return writeError(res, 500, std::string(kSettingNotSavedText));
  writeSettings(res);
}

void Server::handleDiscover(const Request& req, Response& res) {
  std::vector<std::string> roots = rootsOf(req.Query("roots"));
  bool cutShort = false;
  std::vector<discover::Candidate> found = discover::Search(req.ctx, roots, 0, kSearchLimit, &cutShort);
  std::vector<std::string> hints = discover::RegistryHint();
  if (roots.empty()) roots = discover::DefaultRoots();
  base::JsonWriter w;
  w.BeginObject();
  w.Key("candidates");
  if (found.empty())
    w.Null();
  else
    w.Value(found);
  w.Key("hints");
  if (hints.empty())
    w.Null();
  else
    w.Value(hints);
  w.Field("searched", roots);
  // The search ended at its limit (or with the request): some folders were
  // never looked at, so the list is no proof that there is nothing more.
  w.FieldWhenNotEmpty("cutShort", cutShort);
  w.EndObject();
  writeJSON(res, w.str());
}

}  // namespace web
