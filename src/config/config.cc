#include "config/config.h"


#include "base/gofmt.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"

namespace config {

namespace {

constexpr base::Duration kDefaultInterval = std::chrono::minutes(30);
constexpr base::Duration kDefaultQuiet = std::chrono::seconds(2);
constexpr base::Duration kDefaultKeep = std::chrono::hours(720);

bool shopIDStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ^[A-Za-z0-9][A-Za-z0-9._-]{1,63}$
bool validShopID(std::string_view id) {
  if (id.size() < 2 || id.size() > 64 || !shopIDStart(id[0])) return false;
  for (char c : id.substr(1))
    if (!shopIDStart(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

void writeRecord(base::JsonWriter& w, const Config& c) {
  w.BeginObject();
  w.Field("shopId", c.ShopID);
  w.FieldWhenNotEmpty("shopName", c.ShopName);
  w.Field("watchDir", c.WatchDir);
  w.FieldWhenNotEmpty("suggestedDir", c.SuggestedDir);
  w.FieldWhenNotEmpty("outDir", c.OutDir);
  w.FieldWhenNotEmpty("backendUrl", c.BackendURL);
  w.FieldWhenNotEmpty("diagnosticsUrl", c.DiagnosticsURL);
  auto duration = [&](std::string_view key, Duration d, bool always) {
    if (!always && d.nanos == 0) return;
    w.Key(key);
    WriteDuration(w, d);
  };
  duration("diagnosticsEvery", c.DiagnosticsEvery, false);
  duration("probeEvery", c.ProbeEvery, false);
  w.FieldWhenNotEmpty("spoolMaxMb", c.SpoolMaxMB);
  w.FieldWhenNotEmpty("updateUrl", c.UpdateURL);
  w.FieldWhenNotEmpty("updateChannel", c.UpdateChannel);
  duration("updateEvery", c.UpdateEvery, false);
  w.FieldWhenNotEmpty("updateWindow", c.UpdateWindow);
  w.FieldWhenNotEmpty("noAutoUpdate", c.NoAutoUpdate);
  duration("interval", c.Interval, true);
  duration("quiet", c.Quiet, true);
  duration("keep", c.Keep, true);
  w.FieldWhenSet("enrolledAt", c.EnrolledAt);
  w.FieldWhenNotEmpty("agentId", c.AgentID);
  w.FieldWhenNotEmpty("agentToken", c.AgentToken);
  w.FieldWhenNotEmpty("facilityId", c.FacilityID);
  w.FieldWhenSet("credentialExpires", c.CredentialExpires);
  w.EndObject();
}

base::Status readRecord(const base::JsonValue& doc, Config* c) {
  base::JsonObjectReader r(doc);
  r.Read("shopId", &c->ShopID);
  r.Read("shopName", &c->ShopName);
  r.Read("watchDir", &c->WatchDir);
  r.Read("suggestedDir", &c->SuggestedDir);
  r.Read("outDir", &c->OutDir);
  r.Read("backendUrl", &c->BackendURL);
  r.Read("diagnosticsUrl", &c->DiagnosticsURL);
  // Durations see null too: a null duration makes the file unreadable.
  base::Status durErr;
  auto duration = [&](std::string_view key, Duration* d) {
    const base::JsonValue* v = r.Find(key);
    if (!v || !durErr) return;
    durErr = ReadDuration(*v, d);
  };
  duration("diagnosticsEvery", &c->DiagnosticsEvery);
  duration("probeEvery", &c->ProbeEvery);
  r.Read("spoolMaxMb", &c->SpoolMaxMB);
  r.Read("updateUrl", &c->UpdateURL);
  r.Read("updateChannel", &c->UpdateChannel);
  duration("updateEvery", &c->UpdateEvery);
  r.Read("updateWindow", &c->UpdateWindow);
  r.Read("noAutoUpdate", &c->NoAutoUpdate);
  duration("interval", &c->Interval);
  duration("quiet", &c->Quiet);
  duration("keep", &c->Keep);
  r.Read("enrolledAt", &c->EnrolledAt);
  r.Read("agentId", &c->AgentID);
  r.Read("agentToken", &c->AgentToken);
  r.Read("facilityId", &c->FacilityID);
  r.Read("credentialExpires", &c->CredentialExpires);
  if (!durErr) return durErr;
  return r.Finish();
}

}  // namespace

Config Defaults() {
  Config c;
  c.Interval = Duration::Of(kDefaultInterval);
  c.Quiet = Duration::Of(kDefaultQuiet);
  c.Keep = Duration::Of(kDefaultKeep);
  return c;
}

std::string DefaultBackendURL() { return OSTREL_DEFAULT_BACKEND_URL; }
std::string RetiredBackendURL() { return OSTREL_RETIRED_BACKEND_URL; }

void MigrateEndpoint(Config& c, const std::string& buildDefault, const std::string& standardDefault,
                     const std::string& retired) {
  if (buildDefault != standardDefault) return;
  std::string_view url = c.BackendURL;
  if (url.ends_with('/')) url.remove_suffix(1);
  if (url != retired) return;
  c.BackendURL = standardDefault;
  c.ShopID.clear();
  c.ShopName.clear();
  c.AgentID.clear();
  c.AgentToken.clear();
  c.FacilityID.clear();
  c.EnrolledAt.reset();
  c.CredentialExpires.reset();
}

Loaded Load(const std::string& dir) {
  const std::string path = Path(dir);
  auto data = platform::RealFileSystem().ReadFile(path);
  if (!data) {
    if (base::IsNotExist(data.error())) return {Defaults(), {}};
    return {Defaults(), base::Fail(base::Wrap(data.error(), "config"))};
  }
  Config c = Defaults();
  auto doc = base::ParseJson(*data);
  base::Status st = doc ? readRecord(*doc, &c) : base::Status(base::Fail(doc.error()));
  if (!st) return {Defaults(), base::Fail(base::Wrap(st.error(), "config " + path))};
  if (c.Interval.nanos <= 0) c.Interval = Duration::Of(kDefaultInterval);
  if (c.Quiet.nanos <= 0) c.Quiet = Duration::Of(kDefaultQuiet);
  if (c.Keep.nanos <= 0) c.Keep = Duration::Of(kDefaultKeep);
  MigrateEndpoint(c, OSTREL_DEFAULT_BACKEND_URL, OSTREL_STANDARD_BACKEND_URL, OSTREL_RETIRED_BACKEND_URL);
  return {std::move(c), {}};
}

std::string Config::Encode() const {
  base::JsonWriter w("  ");
  writeRecord(w, *this);
  std::string out = w.Take();
  out += '\n';
  return out;
}

base::Status Save(const Config& c, const std::string& dir) {
  if (auto st = platform::RealFileSystem().MkdirAll(dir, 0755); !st) return st;
  return platform::RealFileSystem().ReplaceFile(Path(dir), c.Encode(), {.mode = 0644});
}

base::Status Config::Validate() const {
  std::vector<std::string> problems;
  if (base::TrimSpace(ShopID).empty())
    problems.push_back("no shopId -- set it at install with -ShopId");
  else if (!validShopID(ShopID))
    problems.push_back("shopId " + base::Quote(ShopID) +
                       " must be 2-64 characters of letters, digits, dot, dash or underscore");
  if (base::TrimSpace(WatchDir).empty()) problems.push_back("no watchDir -- run 'ostrel discover' to find it");
  if (!OutDir.empty() && !WatchDir.empty()) {
    // Through a link the two may be one folder under different names.
    auto out = base::filepath::Abs(OutDir);
    auto watch = base::filepath::Abs(WatchDir);
    auto same = out && watch ? platform::SameFolderResolved(platform::RealFileSystem(), *out, *watch) : base::Result<bool>(false);
    if (same && *same)
      problems.push_back("outDir is the same as watchDir -- the agent never writes to the export directory");
  }
  if (Interval.D() < std::chrono::seconds(60)) problems.push_back("interval below one minute would hammer the share");
  if (problems.empty()) return {};
  std::string msg = "configuration:";
  for (const std::string& p : problems) msg += "\n  - " + p;
  return base::Fail(msg);
}

Config::Times Config::Credential() const {
  return {EnrolledAt.value_or(base::Time()), CredentialExpires.value_or(base::Time())};
}

std::string DefaultDir() {
  std::string programData = platform::ProgramDataDir();
  if (!programData.empty()) return base::filepath::Join(programData, "ostrel");
  std::string user = platform::UserConfigDir();
  if (!user.empty()) return base::filepath::Join(user, "ostrel");
  return "ostrel-config";
}

std::string Path(const std::string& dir) { return base::filepath::Join(dir, "config.json"); }
std::string ServiceDir(const std::string& dir) { return base::filepath::Join(dir, "service"); }

}  // namespace config
