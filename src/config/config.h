// "config.json": the one configuration record that the service, the control
// panel, the enrolment command and the desktop window share through the
// configuration directory. Each caller loads its own copy; a program that
// changes the file goes through Update, which changes only the keys it
// means to on top of what the file holds at that moment, so nothing another
// program wrote in the meantime is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/gotime.h"
#include "config/duration.h"
#include "platform/file_lock.h"

namespace config {

struct Config {
  std::string ShopID;
  std::string ShopName;
  std::string WatchDir;
  std::string SuggestedDir;
  std::string OutDir;
  std::string BackendURL;
  std::string DiagnosticsURL;
  Duration DiagnosticsEvery;
  Duration ProbeEvery;
  int64_t SpoolMaxMB = 0;
  std::string UpdateURL;
  std::string UpdateChannel;
  Duration UpdateEvery;
  std::string UpdateWindow;
  bool NoAutoUpdate = false;
  Duration Interval;
  Duration Quiet;
  Duration Keep;
  std::optional<base::Time> EnrolledAt;
  std::string AgentID;
  std::string AgentToken;
  std::string FacilityID;
  std::optional<base::Time> CredentialExpires;

  bool operator==(const Config&) const = default;

  // The credential's issue time and expiry, each the zero time when absent.
  struct Times {
    base::Time issued;
    base::Time expires;
  };
  Times Credential() const;

  // Every problem in one error ("configuration:\n  - ..."), or none.
  base::Outcome Validate() const;
  // The record as "config.json" holds it: keys in field order, two-space
  // indentation, a final line feed.
  std::string Encode() const;
};

// The shortest scan interval and probe period config.json may set: a
// number meant as minutes reads as nanoseconds, and passes or probes back
// to back would hammer the share and the backend.
inline constexpr base::Duration kMinPeriod = std::chrono::minutes(1);

// Only "interval" 30 minutes, "quiet" 2 seconds and "keep" 30 days set.
Config Defaults();

// Loads "config.json" of dir over the defaults. The Config is always usable:
// a missing file is the defaults and no error; an unreadable one the
// defaults and "config: ..."; a malformed one the defaults and
// "config PATH: ...". Never writes the file.
struct Loaded {
  Config config;
  base::Outcome status;
};
Loaded Load(const std::string& dir);
// What a person is to do about a configuration that Load could not read
// (err is its status): a file another program holds for a moment is to be
// tried again; one that is damaged is to be corrected or removed.
std::string LoadAdvice(const base::Error& err);

// Writes the whole record to "config.json" of dir (created with mode 0755)
// through a temporary file; the old file stays on failure. Only for a
// record that is to replace whatever the file holds (tests, a first file);
// programs change the shared file with Update.
base::Outcome Save(const Config& c, const std::string& dir);

// Reads "config.json" of dir as it is now (a missing file is the defaults),
// applies change to that record and writes the result with Save's atomic
// replace; gives the record written. Keys that change leaves alone keep
// what the file held, whoever wrote them. A file that exists but cannot be
// read or parsed is never written over: the error says so and nothing
// changes. Writers in this process and in others take turns: each holds
// the configuration's lock (a file beside "config.json") from the read to
// the rename, so two at once never lose each other's keys.
base::Result<Config> Update(const std::string& dir, const std::function<void(Config&)>& change);

// The writers' lock that Update holds, for a writer whose change reaches
// beyond "config.json" (the sealed signing secret that goes with its agent
// token) and so must hold it across both. None when it cannot be taken (a
// folder that refuses new files, a stuck holder): a warning is printed and
// the writer goes ahead, as Update does.
std::unique_ptr<platform::FileLock> LockWriters(const std::string& dir);
// Update's read, change and write for a caller that holds LockWriters; a
// change that fails leaves the file as it was and gives its error.
base::Result<Config> UpdateHeld(const std::string& dir, const std::function<base::Outcome(Config&)>& change);

// The configuration directory: "ostrel" under the machine's program-data
// folder, else under the user's configuration folder, else "ostrel-config".
std::string DefaultDir();
// dir + "/config.json" and dir + "/service".
std::string Path(const std::string& dir);
std::string ServiceDir(const std::string& dir);

// The build's default backend endpoint, and the retired one that older
// configurations may still name.
std::string DefaultBackendURL();
std::string RetiredBackendURL();

// The endpoint migration of Load, with the three addresses passed in: only
// when buildDefault is the standard value and backendUrl (one trailing "/"
// removed) is exactly the retired address does the record move to the
// standard address and lose its credential, so the PC signs in again.
void MigrateEndpoint(Config& c, const std::string& buildDefault, const std::string& standardDefault,
                     const std::string& retired);

}  // namespace config
