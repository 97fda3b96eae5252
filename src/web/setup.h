// The sign-in and enrolment state of this PC as the panel sees it: its own
// copy of "config.json", the sign-in client and the credential it holds, and
// the five-step checklist the page shows while a sign-in runs. It signs the
// PC in, disconnects it and stores the export folder and the settings the
// service reads from "config.json". The password is used for the log-in call
// only; neither it nor the signing secret is ever kept in the record, logged
// or shown.
//
// One lock guards the record, the client, the credential and the checklist
// and is held only for short copies; a second lock, always taken first,
// serialises every write of "config.json" by this Setup.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/client.h"
#include "auth/credential.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "config/config.h"
#include "discover/candidate.h"

namespace web {

// What a sign-in that cannot reach the backend shows.
inline constexpr std::string_view kUnreachableText =
    "The Halvern service could not be reached. Check this PC's internet connection, then try again.";
// ... that is answered with an error (a proxy's, or the backend's own).
inline constexpr std::string_view kBackendFailedText =
    "The Halvern service answered with an error. Please try again later; if it keeps happening, contact Pemberlin "
    "support.";
// ... that is answered by something other than the backend, as a network
// that asks for a sign-in of its own answers every address.
inline constexpr std::string_view kNotTheBackendText =
    "Something on this PC's network answered in place of the Halvern service. If this network asks for a sign-in of "
    "its own (as a guest or hotel network does), open a web page, complete that sign-in, then try again.";
// ... that fails on this PC: its secure store, an address that cannot be used.
inline constexpr std::string_view kSignInBrokenText =
    "Signing in did not work because of a problem on this PC. Try again; if it keeps happening, contact Pemberlin "
    "support.";
inline constexpr std::string_view kBadAddressText =
    "This server address cannot be used. Type it as https:// followed by the server's name, or leave it as it was.";

// What the page shows when "config.json" could not be written, for a
// sign-in, a disconnection, a setting and the export folder; the file's own
// error goes to standard error, which the programs log.
inline constexpr std::string_view kSignInNotSavedText =
    "This PC is not signed in: its settings file (config.json) could not be written. Ask whoever looks after this "
    "PC to check that file, then sign in again.";
inline constexpr std::string_view kDisconnectNotSavedText =
    "This PC is still connected: its settings file (config.json) could not be written, so nothing was changed. Ask "
    "whoever looks after this PC to check that file, then try again.";
inline constexpr std::string_view kSettingNotSavedText =
    "The change could not be saved: this PC's settings file (config.json) could not be written. Ask whoever looks "
    "after this PC to check that file.";
inline constexpr std::string_view kFolderNotSavedText =
    "The folder could not be saved: this PC's settings file (config.json) could not be written. Ask whoever looks "
    "after this PC to check that file.";

// One line of the sign-in checklist.
struct Step {
  std::string Key;
  std::string Label;
  std::string Detail;
  std::string State;  // "pending", "running", "done" or "failed"

  void WriteJson(base::JsonWriter& w) const;
};

// The reply of "/api/setup", "/api/signin" and "/api/disconnect".
struct SetupView {
  bool Connected = false;
  std::string Shop, ShopID, FacilityID;
  std::string Backend;
  std::string Renews;  // "in N days"; empty without an expiry
  bool Stale = false;
  std::vector<Step> Steps;
  std::string SuggestedDir;  // only while no export folder is chosen

  void WriteJson(base::JsonWriter& w) const;
};

// Searches for the likeliest export folder after a sign-in.
using FolderSearch = std::function<std::vector<discover::Candidate>(const base::Context& ctx)>;

class Setup {
 public:
  // A valid credential is held: token and signing secret present, not expired.
  bool Connected() const;
  std::optional<auth::Credential> Credential() const;
  const std::string& ConfigDir() const { return cfgDir_; }
  config::Config Config() const;
  std::string WatchDir() const;
  SetupView View() const;
  // Brings the copy and the credential up to what "config.json" holds now,
  // so that a renewal, sign-in or disconnection by another program shows
  // at once. A file that does not load leaves both as they were.
  void Reload();

  // Logs in, registers this PC, looks for its export folder and saves the
  // credential's fields into "config.json". A non-empty backend is tried in
  // place of the configured address and replaces it only once the PC is
  // registered through it. Every failure leaves the checklist showing the
  // step that failed and why, and the configuration and the secret store as
  // they were; the token, its secret and the times are written as one
  // record (auth::SaveCredential), and the new credential is held only once
  // the file names it.
  base::Outcome SignIn(const base::Context& ctx, std::string_view email, std::string_view password,
                      std::string_view backend);
  // Removes the credential's keys from "config.json", then drops the
  // credential and its sealed secret; the shop, the backend and the folders
  // stay, in one turn of the writers' lock with the file. When the file
  // cannot be written nothing changes, in memory or in the secret store,
  // and the error says the PC is still connected.
  base::Outcome Disconnect();

  // Store the export folder (and forget the suggestion; the same folder
  // again writes nothing), the interval and the update switch, each on top
  // of what "config.json" holds now. A failed save changes nothing, in
  // memory or on disk.
  base::Outcome SetWatchDir(const std::string& folder);
  base::Outcome SetInterval(base::Duration every);
  base::Outcome SetAutoUpdate(bool on);

  // Replaces the search run after a sign-in (tests search their own folders).
  void SetFolderSearch(FolderSearch search);

 private:
  friend base::Result<std::unique_ptr<Setup>> NewSetup(const std::string& dir, const std::string& version,
                                                       const std::string& defaultEndpoint, base::Clock* clock);
  Setup(std::string dir, std::string version, std::string defaultEndpoint, base::Clock& clock);

  base::Time now() const { return base::Now(clock_); }
  void reset();  // REQUIRES: mu_ held
  void mark(std::string_view key, std::string_view state, std::string_view detail);  // REQUIRES: mu_ held
  void step(std::string_view key, std::string_view state, std::string_view detail = "");
  // fail with a sentence a shop employee understands: the error's own text
  // for a refused e-mail and password or a disconnected PC, otherwise one of
  // the texts above, the error's own going to standard error, which the
  // programs log; gives the error to return.
  base::Outcome failShown(std::string_view key, const base::Error& err, std::string_view otherwise = kSignInBrokenText);
  void fail(std::string_view key, std::string_view error);
  // The copy becomes c, with the default endpoint where it names none, and
  // the credential follows c's keys: renewed times, a token another program
  // stored, or none.
  void adopt(config::Config c);  // REQUIRES: mu_ held
  // The stored credential that c's fields name; none without one.
  std::optional<auth::Credential> loadCredential(const config::Config& c) const;  // REQUIRES: mu_ held or not yet shared
  // Makes change on top of "config.json" as it is now (config::Update) and
  // takes the record written as the copy: after a failed save the panel
  // still shows what the file holds, and after a good one also what other
  // programs wrote.
  base::Outcome saveChange(const std::function<void(config::Config&)>& change);
  std::optional<std::pair<std::string, std::string>> findFolder(const base::Context& ctx);

  mutable std::mutex saveMu_;  // taken before mu_, never after
  mutable std::mutex mu_;
  const std::string cfgDir_;
  const std::string defaultEndpoint_;
  config::Config cfg_;
  std::optional<auth::Client> client_;
  std::optional<auth::Credential> cred_;
  const std::string version_;
  std::vector<Step> steps_;
  base::Clock& clock_;
  FolderSearch search_;
};

// Loads "config.json" of dir (a bad file gives the defaults), fills in the
// default endpoint when no backend is configured, and picks up a credential
// stored earlier. Fails only when the secret store cannot be opened.
// REQUIRES: clock, when given, outlives the Setup; none means the system clock.
base::Result<std::unique_ptr<Setup>> NewSetup(const std::string& dir, const std::string& version,
                                              const std::string& defaultEndpoint, base::Clock* clock = nullptr);

}  // namespace web
