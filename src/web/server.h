// The control panel: a loopback-only HTTP server with one page and a JSON
// API. In worker mode (the ui command) it watches an export folder itself,
// rescanning on an interval and reading every ready set, and converts sets
// on request into memory only; in observer mode (the desktop window) it
// never scans and shows the service's work instead.
//
//   auto srv = web::New({.Addr = "127.0.0.1:0", .Folder = dir, .Version = v});
//   if (!srv) return Fail(srv.error());
//   out << "http://" << (*srv)->Listener() << "/\n";
//   auto st = (*srv)->Run(ctx, {});   // until ctx ends
//
// Requests run concurrently, each in a task of its own; the watch loop runs
// in one more. The Server is owned by the process that builds it.
// REQUIRES: Run has returned before the Server is destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "bms/render.h"
#include "bms/writer.h"
#include "ems/read_memo.h"
#include "ems/redactor.h"
#include "ems/scanner.h"
#include "platform/drives.h"
#include "web/http.h"
#include "web/listener.h"
#include "web/service_view.h"
#include "web/setup.h"
#include "web/state.h"

namespace web {

struct Options {
  std::string Addr;           // host:port; the host must be a loopback IP literal, port 0 picks one
  std::string Folder;         // the export folder at start; may be empty
  std::string Version;        // shown on the page and written into the report
  base::Duration Quiet{0};    // worker mode: replaces the scanner's quiet period when above 0
  base::Duration Interval{0}; // worker mode: rescan interval; 3 s when zero or less
  std::string UploadTo;       // where output goes, for display only
  bms::MaskFunc Redact;       // masks the printable rendering; none: the Redactor's, as bms::MaskingFunction builds it
  std::shared_ptr<ems::Redactor> Redactor;  // its switch is the masking setting; none means one switched off
  std::string Commit;         // the build commit, written into the report
  bool Observer = false;      // observer mode
  std::string ConfigDir;      // observer mode: the service's configuration directory
  base::Clock* Clock = nullptr;  // none means the system clock
  platform::Drives* Drives = nullptr;  // observer mode: none means the system's drive letters
};

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The panel's whole HTTP handler: the route table behind the loopback
  // check, every reply marked not to be stored or sniffed.
  HandlerFunc Handler();
  // The bound address, host and port joined by a colon.
  std::string Listener() const;

  // Serves until ctx ends (watching the options' folder in worker mode),
  // then stops watching and shuts the server down, letting requests in
  // progress finish within 5 seconds; a handler that takes longer goes on
  // after Run has returned, and the Server's destructor waits for it. An
  // interval above 0 replaces the rescan interval.
  // Fails only when serving fails. REQUIRES: called once.
  base::Outcome Run(const base::Context& ctx, base::Duration interval);

  // Shows (observer) or watches (worker) folder, replacing the folder before;
  // gives the folder as an absolute path, which is what "config.json" gets
  // (the service runs from another working folder). A folder that does not
  // exist or does not check out fails with the reason and changes nothing.
  base::Result<std::string> Start(const std::string& folder);
  // Ends the watch loop, if one runs; never fails.
  void Stop();

  web::State& State() { return *state_; }

  // Attaches the sign-in state; without one the sign-in routes answer 404
  // and no journal is shown. REQUIRES: called once, after New, before Run.
  void AttachSetup(std::shared_ptr<Setup> setup) { setup_ = std::move(setup); }
  // Whether someone needs to sign in, judged from the Setup and, in
  // observer mode, the live service's heartbeat.
  SignInNeed SignInNeeded();
  // What keeps estimates from going out now, as far as the panel can tell,
  // for the window's icon; always nothing in worker mode.
  Sending SendingNow();

 private:
  friend base::Result<std::unique_ptr<Server>> New(Options options);
  Server(Options options, bms::Writer writer, base::Clock& clock);

  struct route {
    std::string path;
    bool prefix;  // takes every path below it
    HandlerFunc handler;
  };
  void buildRoutes();
  void dispatch(const Request& req, Response& res) const;

  // The worker's scan under the scan lock; no sets without a scanner.
  base::Result<std::vector<ems::Set>> scan();
  void scanLoop(base::Context ctx, base::Duration interval);
  void scanOnce(const base::Context& ctx, ems::ReadMemo<ReadFindings>& reads);
  base::Outcome convertSet(const ems::Set& set);
  base::Context baseContext();

  void handlePage(const Request& req, Response& res);
  void handleState(const Request& req, Response& res);
  void handleConvert(const Request& req, Response& res);
  void handleConvertAll(const Request& req, Response& res);
  void handleStart(const Request& req, Response& res);
  void handleStop(const Request& req, Response& res);
  void handleDownload(const Request& req, Response& res);

  // The service view: the State's snapshot completed from the heartbeat
  // and the journal.
  web::Snapshot snapshotWithDeliveries();
  void overlayHeartbeat(web::Snapshot& s);
  bool startupOver(const base::Time& now) const;
  // The heartbeat of the service dir: the options' configuration directory,
  // else (worker mode) the Setup's; none without either.
  std::optional<status::Status> heartbeat() const;
  // In observer mode, when the live service watches folder: at once, after a
  // few seconds, or from its next start.
  std::string whenServiceWatches(const std::string& folder);
  void handleResend(const Request& req, Response& res);

  // Sign-in and enrolment.
  void handleSetup(const Request& req, Response& res);
  void handleSignIn(const Request& req, Response& res);
  void handleDisconnect(const Request& req, Response& res);

  // Settings and the export folder search.
  void handleSettings(const Request& req, Response& res);
  void handleDiscover(const Request& req, Response& res);
  void writeSettings(Response& res);

  // Support downloads: the inspection report and the panel bundle.
  struct supportReport {
    std::string text;
    std::string fileName;
  };
  base::Result<supportReport> buildReport(const base::Context& ctx);
  // The sets of dir as a scanner of its own sees them on a second look,
  // the quiet period after its first.
  base::Result<std::vector<ems::Set>> settledScan(const base::Context& ctx, const std::string& dir);
  void handleReport(const Request& req, Response& res);
  void handleBundle(const Request& req, Response& res);

  base::Clock& clock_;
  std::unique_ptr<web::State> state_;
  bms::Writer writer_;
  bms::MaskFunc redact_;
  std::shared_ptr<ems::Redactor> redactor_;
  std::string version_, commit_;
  std::unique_ptr<web::Listener> ln_;
  std::vector<route> routes_;

  std::mutex scanMu_;
  std::optional<ems::Scanner> scanner_;  // worker mode, from the first Start
  base::Duration quiet_, interval_;

  std::mutex startMu_;  // Start calls never overlap
  // The State's folder is one to remember in the panel settings file: one
  // that Start accepted, or (observer mode) the one "config.json" names.
  std::atomic<bool> accepted_{false};
  std::mutex watchMu_;  // guards the two below
  base::CancelFunc watchCancel_;
  std::thread watchTask_;

  std::mutex baseMu_;
  base::Context base_ = base::Context::Background();
  bool observer_;
  platform::Drives* drives_;
  std::string configDir_;
  std::shared_ptr<Setup> setup_;
};

// Checks the address (a loopback IP literal and a port), builds the
// converter and the State and binds the listener now. Fails with
// "address ADDR: CAUSE", "refusing to listen on HOST: bind to 127.0.0.1 so
// the panel is reachable only from this machine" or "listening on ADDR:
// CAUSE".
base::Result<std::unique_ptr<Server>> New(Options options);

}  // namespace web
