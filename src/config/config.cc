/*
 * Reads, checks and writes the shared JSON configuration record. One static field table maps each
 * key to a Config member, and both Encode and Load go through it, so key order and omission rules
 * live in one place. Load lays the file over Defaults, repairs non-positive periods and runs the
 * endpoint migration in memory. Save replaces the file whole. UpdateHeld chains Load, the caller's
 * change and Save. Update wraps that in the lock from LockWriters so writers take turns.
 */
#include "config/config.h"

#include <cerrno>

#include <iostream>

#include "base/gofmt.h"
#include "base/json_fields.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"

namespace config {

namespace {

constexpr base::Duration kDefaultInterval = std::chrono::minutes(30);
constexpr base::Duration kDefaultQuiet = std::chrono::seconds(2);
constexpr base::Duration kDefaultKeep = std::chrono::hours(720);

// The characters a shop ID may start with; every later character may also be a dot, underscore or
// dash.
bool shopIDStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ^[A-Za-z0-9][A-Za-z0-9._-]{1,63}$
bool validShopID(std::string_view id) {
  // For example, "a" fails on length, "-ab" fails on its first character, and "shop_1.x" passes.
  if (id.size() < 2 || id.size() > 64 || !shopIDStart(id[0])) return false;
  for (char c : id.substr(1))
    if (!shopIDStart(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// A duration member. Its reading sees null too: a null duration makes the
// file unreadable. Those without always are left out while zero. Its
// errors name the key: `"interval": duration "30": ...`.
base::JsonFieldOf<Config> durationField(std::string_view key, Duration Config::*member, bool always) {
  // The writer and reader capture the member pointer, so one helper serves all six duration keys;
  // a reading error gets the quoted key put in front of it.
  return base::JsonField<Config>(
      key,
      [member, always](base::JsonWriter& w, std::string_view k, const Config& c) {
        if (!always && (c.*member).nanos == 0) return;
        w.Key(k);
        WriteDuration(w, c.*member);
      },
      [member, key](const base::JsonValue& v, Config* c) -> base::Outcome {
        if (auto st = ReadDuration(v, &(c->*member)); !st) return base::Fail(base::Wrap(st.error(), base::Quote(key)));
        return {};
      },
      /*seesNull=*/true);
}

const base::JsonFields<Config>& fields() {
  using base::JsonField;
  using base::JsonOmit;
  // Built once on first use; the order of entries is the order in which Encode writes the keys.
  static const base::JsonFields<Config> table{
      JsonField("shopId", &Config::ShopID),
      JsonField("shopName", &Config::ShopName, JsonOmit::kEmpty),
      JsonField("watchDir", &Config::WatchDir),
      JsonField("suggestedDir", &Config::SuggestedDir, JsonOmit::kEmpty),
      JsonField("outDir", &Config::OutDir, JsonOmit::kEmpty),
      JsonField("backendUrl", &Config::BackendURL, JsonOmit::kEmpty),
      JsonField("diagnosticsUrl", &Config::DiagnosticsURL, JsonOmit::kEmpty),
      durationField("diagnosticsEvery", &Config::DiagnosticsEvery, false),
      durationField("probeEvery", &Config::ProbeEvery, false),
      JsonField("spoolMaxMb", &Config::SpoolMaxMB, JsonOmit::kEmpty),
      JsonField("updateUrl", &Config::UpdateURL, JsonOmit::kEmpty),
      JsonField("updateChannel", &Config::UpdateChannel, JsonOmit::kEmpty),
      durationField("updateEvery", &Config::UpdateEvery, false),
      JsonField("updateWindow", &Config::UpdateWindow, JsonOmit::kEmpty),
      JsonField("noAutoUpdate", &Config::NoAutoUpdate, JsonOmit::kEmpty),
      durationField("interval", &Config::Interval, true),
      durationField("quiet", &Config::Quiet, true),
      durationField("keep", &Config::Keep, true),
      JsonField("enrolledAt", &Config::EnrolledAt, JsonOmit::kUnset),
      JsonField("agentId", &Config::AgentID, JsonOmit::kEmpty),
      JsonField("agentToken", &Config::AgentToken, JsonOmit::kEmpty),
      JsonField("facilityId", &Config::FacilityID, JsonOmit::kEmpty),
      JsonField("credentialExpires", &Config::CredentialExpires, JsonOmit::kUnset),
  };
  return table;
}

void writeRecord(base::JsonWriter& w, const Config& c) { fields().Write(w, c); }

base::Outcome readRecord(const base::JsonValue& doc, Config* c) { return fields().Read(doc, c); }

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
  // A build whose default endpoint differs from the standard one never migrates, whatever the
  // record names.
  if (buildDefault != standardDefault) return;
  std::string_view url = c.BackendURL;
  // Only one trailing slash is removed: the retired address followed by "/" still matches, but
  // followed by "//" it does not.
  if (url.ends_with('/')) url.remove_suffix(1);
  if (url != retired) return;
  c.BackendURL = standardDefault;
  // The enrolment identity and credential belonged to the retired backend, so all of it is cleared
  // together with the shop fields.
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
    // A missing file is an ordinary first run: the defaults and no error.
    if (base::IsNotExist(data.error())) return {Defaults(), {}};
    return {Defaults(), base::Fail(base::Wrap(data.error(), "config"))};
  }
  // Starting from Defaults means any key the file leaves out keeps its default.
  Config c = Defaults();
  auto doc = base::ParseJson(*data);
  // A parse failure and a field failure become one status, so both get the path in their message.
  base::Outcome st = doc ? readRecord(*doc, &c) : base::Outcome(base::Fail(doc.error()));
  if (!st) return {Defaults(), base::Fail(base::Wrap(st.error(), "config " + path))};
  // A key that reads but is zero or negative, such as "quiet": "0s" or -5, falls back to its
  // default rather than failing.
  if (c.Interval.nanos <= 0) c.Interval = Duration::Of(kDefaultInterval);
  if (c.Quiet.nanos <= 0) c.Quiet = Duration::Of(kDefaultQuiet);
  if (c.Keep.nanos <= 0) c.Keep = Duration::Of(kDefaultKeep);
  // Load never writes, so a migrated record reaches the file only when a writer later saves it.
  MigrateEndpoint(c, OSTREL_DEFAULT_BACKEND_URL, OSTREL_STANDARD_BACKEND_URL, OSTREL_RETIRED_BACKEND_URL);
  return {std::move(c), {}};
}

std::string LoadAdvice(const base::Error& err) {
  // EBUSY means another process has the file open for a moment; every other error gets the advice
  // to correct or remove it.
  const base::SysError* sys = err.As<base::SysError>();
  if (sys && sys->code == EBUSY) return "another program holds it (device or resource busy): try again in a moment";
  return "correct or remove it, then try again";
}

namespace {

// How long a writer waits for another to finish its change; a change takes
// a read and a rename, so only a stuck holder makes this run out.
constexpr auto kLockWait = std::chrono::seconds(5);

}  // namespace

std::unique_ptr<platform::FileLock> LockWriters(const std::string& dir) {
  // The lock file lives in dir, so dir must exist first; if it cannot be made, there is no lock
  // and the caller goes on.
  if (auto st = platform::RealFileSystem().MkdirAll(dir, 0755); !st) return nullptr;
  // Without the lock the change still goes ahead: the read just before the
  // rename keeps the window in which another writer's keys could be missed
  // to a moment.
  auto lock = platform::LockFile(base::filepath::Join(dir, "config.lock"), kLockWait);
  // A timeout or refusal is only a warning on stderr; returning null lets the writer carry on
  // unlocked.
  if (!lock) {
    std::cerr << "warning: " << lock.error().Message() << "\n" << std::flush;
    return nullptr;
  }
  return std::move(*lock);
}

base::Result<Config> UpdateHeld(const std::string& dir, const std::function<base::Outcome(Config&)>& change) {
  if (auto st = platform::RealFileSystem().MkdirAll(dir, 0755); !st) return base::Fail(st.error());
  auto [c, st] = Load(dir);
  // Writing over a file that could not be read would drop whatever keys it holds, so the update
  // stops here with the load error's message extended.
  if (!st)
    return base::Fail(base::WrapAs(st.error(), st.error().Message() + " -- nothing was written over it"));
  // A failing change returns before Save, so the file keeps its old bytes.
  if (auto changed = change(c); !changed) return base::Fail(changed.error());
  if (auto saved = Save(c, dir); !saved) return base::Fail(saved.error());
  return c;
}

base::Result<Config> Update(const std::string& dir, const std::function<void(Config&)>& change) {
  // The lock lives until Update returns, covering UpdateHeld's read, change and rename; a null
  // lock still lets the update run.
  auto lock = LockWriters(dir);
  // The void change is adapted to UpdateHeld's Outcome form and never fails.
  return UpdateHeld(dir, [&](Config& c) -> base::Outcome {
    change(c);
    return {};
  });
}

std::string Config::Encode() const {
  base::JsonWriter w("  ");
  writeRecord(w, *this);
  std::string out = w.Take();
  out += '\n';
  return out;
}

base::Outcome Save(const Config& c, const std::string& dir) {
  if (auto st = platform::RealFileSystem().MkdirAll(dir, 0755); !st) return st;
  // The file gets mode 0644 while the directory above gets 0755.
  return platform::RealFileSystem().ReplaceFile(Path(dir), c.Encode(), {.mode = 0644});
}

base::Outcome Config::Validate() const {
  // Problems are collected rather than returned at the first one, so a single message lists them
  // all.
  std::vector<std::string> problems;
  if (base::TrimSpace(ShopID).empty())
    problems.push_back("no shopId -- set it at install with -ShopId");
  else if (!validShopID(ShopID))
    problems.push_back("shopId " + base::Quote(ShopID) +
                       " must be 2-64 characters of letters, digits, dot, dash or underscore");
  if (base::TrimSpace(WatchDir).empty()) problems.push_back("no watchDir -- run 'ostrel discover' to find it");
  // Checked only when both are set; if either path cannot be made absolute or compared, the two
  // count as different.
  if (!OutDir.empty() && !WatchDir.empty()) {
    // Through a link the two may be one folder under different names.
    auto out = base::filepath::Abs(OutDir);
    auto watch = base::filepath::Abs(WatchDir);
    auto same = out && watch ? platform::SameFolderResolved(platform::RealFileSystem(), *out, *watch) : base::Result<bool>(false);
    if (same && *same)
      problems.push_back("outDir is the same as watchDir -- the agent never writes to the export directory");
  }
  // For example, "interval": 60 reads as 60 nanoseconds and is reported here, since Load replaces
  // only values of zero or below.
  if (Interval.D() < kMinPeriod) problems.push_back("interval below one minute would hammer the share");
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
