#include "agent/run_agent.h"

#include <atomic>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "agent/loop.h"
#include "agent/prepare_dirs.h"
#include "agent/reopen_windows.h"
#include "agent/resends.h"
#include "agent/runner.h"
#include "agent/spool_flush.h"
#include "agent/updater.h"
#include "agent/upkeep.h"
#include "agent/watch_dir.h"
#include "auth/client.h"
#include "auth/stored.h"
#include "base/build_info.h"
#include "base/flag.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "bms/writer.h"
#include "deliver/client.h"
#include "discover/normalize.h"
#include "http/url.h"
#include "ems/scanner.h"
#include "logs/capture.h"
#include "logs/diagnostics.h"
#include "logs/writer.h"
#include "platform/filesystem.h"
#include "platform/host.h"
#include "platform/known_folders.h"
#include "platform/run_lock.h"
#include "queue/queue.h"
#include "secret/store.h"
#include "spool/spool.h"
#include "status/status.h"

namespace agent {
namespace {

constexpr base::Duration kWaitingEvery = std::chrono::seconds(5);
constexpr base::Duration kWaitingInterval = std::chrono::seconds(60);
constexpr base::Duration kOncePause = std::chrono::milliseconds(200);
constexpr int64_t kDefaultSpoolMB = 2048;
constexpr int64_t kMaxSpoolMB = int64_t{1} << 30;  // a pebibyte: the cap in bytes still fits 63 bits

// The service dir, also without a configuration directory (then below the
// working folder).
std::string serviceDirOf(const std::string& configDir) {
  return configDir.empty() ? std::string("service") : config::ServiceDir(configDir);
}

// The heartbeat of a service that has no export folder yet, or whose
// folder is not there ("waiting", with the folder and why), and its last
// one when it stops so ("stopped").
base::Outcome writeWaiting(const std::string& configDir, base::Clock& clock, const char* state,
                           const std::string& dir = "", const std::string& why = "") {
  status::Status s;
  s.At = base::Now(clock);
  s.State = state;
  s.Dir = dir;
  s.ScanError = why;
  s.Version = std::string(base::BuildVersion());
  s.Interval = kWaitingInterval;
  s.PID = platform::ProcessId();
  return status::Write(serviceDirOf(configDir), s);
}

// The waiting heartbeats of one wait. One that cannot be written leaves the
// window showing no service: said once, and again after one has been
// written.
struct waitingBeats {
  const std::string& configDir;
  base::Clock& clock;
  std::ostream* err;
  bool told = false;

  void operator()(const char* state, const std::string& dir = "", const std::string& why = "") {
    if (configDir.empty()) return;
    auto st = writeWaiting(configDir, clock, state, dir, why);
    if (st) {
      told = false;
      return;
    }
    if (!told && err) *err << fmt::format("could not write status for the window: {}\n", st.error().Message());
    told = true;
  }
};

config::Config loadOrWarn(const std::string& configDir, std::ostream& err,
                          std::optional<base::Error>* problem = nullptr) {
  auto loaded = config::Load(configDir);
  if (!loaded.status) err << fmt::format("warning: {}\n", loaded.status.error().Message());
  if (problem) *problem = loaded.status ? std::nullopt : std::optional<base::Error>(loaded.status.error());
  return loaded.config;
}

// The journal's counts as Go prints a map: "map[converted:2 shipped:40]".
std::string countsText(const std::map<queue::State, int>& counts) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& [state, n] : counts) items.emplace_back(state, std::to_string(n));
  return base::FormatMap(std::move(items));
}

// The log and the output capture. On every way out the capture ends first,
// once every line printed is in the log, and then the log is closed.
struct logSession {
  std::unique_ptr<logs::Writer> log;
  std::function<void()> uncapture;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::ios::fmtflags outFlags{}, errFlags{};

  ~logSession() {
    out->flush();
    err->flush();
    out->flags(outFlags);
    err->flags(errFlags);
    if (uncapture) uncapture();
    if (log) (void)log->Close();
  }
};

// Background tasks of the run (updater, window reopener). They get the
// run's context; when the work returns they are stopped and joined, before
// anything they use goes away.
struct tasks {
  base::Context ctx;
  base::CancelFunc cancel;
  std::vector<std::thread> running;
  explicit tasks(const base::Context& parent) : ctx(parent) {
    auto [c, f] = base::WithCancel(parent);
    ctx = c;
    cancel = f;
  }
  ~tasks() {
    cancel();
    for (auto& t : running) t.join();
  }
};

// One run per service dir: a second one would deliver, report failures and
// write the journal and the heartbeat beside the first. The lock is held
// for the whole run; one that cannot be taken at all (a folder that cannot
// be written) lets the run go on with a warning.
base::Result<std::unique_ptr<platform::FileLock>> claimRun(const std::string& configDir,
                                                           const std::string& serviceDir, std::ostream& err) {
  if (configDir.empty()) (void)platform::RealFileSystem().MkdirAll(serviceDir, 0755);
  auto claim = platform::ClaimRun(base::filepath::Join(serviceDir, "run.lock"));
  if (!claim) {
    err << fmt::format("warning: cannot make sure that no other run uses {}: {}\n", serviceDir,
                       claim.error().Message());
    return nullptr;
  }
  if (!claim->Taken()) return std::move(claim->lock);
  const std::string holder = claim->holder > 0 ? fmt::format("process {}", claim->holder)
                                               : std::string("a process whose id could not be read");
  return base::Fail(fmt::format("another run of the service uses {} ({}); stop it first, or give this run a "
                                "configuration folder of its own with -config-dir",
                                configDir.empty() ? serviceDir : configDir, holder));
}

// Opens the log beside the service's files and copies every printed line
// into it; without a log the run goes on, with a warning.
void startLog(logSession& session, const std::string& serviceDir, std::ostream& out, std::ostream& err) {
  session.out = &out;
  session.err = &err;
  // Every line reaches the log as it is printed.
  session.outFlags = out.flags();
  session.errFlags = err.flags();
  out.setf(std::ios::unitbuf);
  err.setf(std::ios::unitbuf);
  auto log = logs::OpenNamed(serviceDir, "ostrel.log");
  if (!log) {
    err << fmt::format("warning: no log file: {}\n", log.error().Message());
    return;
  }
  session.log = std::move(*log);
  if (auto undo = logs::Capture(*session.log); !undo)
    err << fmt::format("warning: could not capture output: {}\n", undo.error().Message());
  else
    session.uncapture = std::move(*undo);
  out << fmt::format("ostrel {} starting; log {}\n", base::BuildVersion(), session.log->Path());
}

// The updater and the window reopener as background tasks of the run; none
// with "once". The updater is returned so the runner can answer its idle test.
std::unique_ptr<updater> startBackground(tasks& background, const runOptions& o, const config::Config& cfg,
                                         const std::string& serviceDir, gate& work, base::Clock& clock,
                                         std::ostream& out, std::ostream& err) {
  std::unique_ptr<updater> upd;
  if (!o.once && !o.configDir.empty() && o.updates) upd = newUpdater(serviceDir, work, cfg, err);
  if (upd) {
    upd->clock = &clock;
    upd->out = &out;
    upd->err = &err;
    auto sw = std::make_shared<autoUpdateSwitch>(o.configDir, cfg.NoAutoUpdate);
    upd->enabled = [sw] { return (*sw)(); };
    updater* u = upd.get();
    if (u->reportPrevious()) background.running.emplace_back([u, c = background.ctx] { u->awaitInstall(c); });
    out << fmt::format("checking for updates on the {} channel\n",
                       cfg.UpdateChannel.empty() ? std::string("stable") : cfg.UpdateChannel);
    background.running.emplace_back([u, c = background.ctx] { u->run(c); });
  }
  if (!o.once && o.reopen) {
    auto reopen = o.reopen;
    background.running.emplace_back([reopen, c = background.ctx] { reopen(c); });
  }
  return upd;
}

// The export folder: the argument, else config.json's, else (not with
// "once") the one config.json names once someone signs in; cfg is read
// again then. None when the run is stopped while waiting.
base::Result<std::optional<std::string>> chooseFolder(const base::Context& ctx, const runOptions& o,
                                                      config::Config& cfg, const std::optional<base::Error>& unread,
                                                      base::Clock& clock, std::ostream& out, std::ostream& err) {
  if (o.args.size() > 1) return base::Fail("at most one directory");
  std::string folder = !o.args.empty() ? o.args[0] : cfg.WatchDir;
  if (folder.empty()) {
    // A configuration that could not be read names no folder, and a
    // sign-in cannot save over it: what to do is about the file.
    const std::string problem =
        unread ? fmt::format("{} could not be read ({}): {}", config::Path(o.configDir), unread->Message(),
                             config::LoadAdvice(*unread))
               : "";
    if (o.once) {
      if (unread) return base::Fail("no directory given, and the configuration names none: " + problem);
      return base::Fail("no directory given and none configured\n  sign in through the control panel, or pass a directory");
    }
    if (unread)
      out << "waiting for the configuration: " << problem << "\n";
    else
      out << (cfg.AgentToken.empty() ? "waiting for sign-in: open Halvern Torvik Connect to connect this PC\n"
                                     : "waiting for an export folder: choose one in Halvern Torvik Connect\n");
    auto named = waitForWatchDir(ctx, o.configDir, clock, &err);
    if (!named) return std::optional<std::string>();
    cfg = loadOrWarn(o.configDir, err);
    folder = *named;
    out << fmt::format("signed in; watching {}\n", folder);
  }
  if (!o.once) {
    // A folder on a share or drive that is not there yet (not mapped at
    // boot, a server still starting) is waited for, as an unset one is.
    auto there = waitForFolder(ctx, o.configDir, folder, o.args.empty(), clock, out, &err);
    if (!there) return base::Fail(there.error());
    if (!*there) return std::optional<std::string>();
    if (**there != folder) cfg = loadOrWarn(o.configDir, err);
    folder = **there;
  }
  auto checked = watchDir(folder, err);
  if (!checked) return base::Fail(checked.error());
  return std::optional<std::string>(*checked);
}

// The run's periods: the options, else config.json's where the option was
// not given and the file's value is above zero.
struct periods {
  base::Duration interval, quiet, keep;
};

// A period config.json gives under a minute is refused with a warning.
base::Duration periodOf(const char* key, base::Duration value, base::Duration fallback, std::ostream& err) {
  if (value >= config::kMinPeriod) return value;
  if (value > base::Duration::zero())
    err << fmt::format("warning: \"{}\" {} in config.json is under a minute, which would run back to back; using {}\n",
                       key, base::FormatDuration(value), base::FormatDuration(fallback));
  return fallback;
}

periods periodsOf(const runOptions& o, const config::Config& cfg, std::ostream& err) {
  periods p{o.interval, o.quiet, o.keep};
  if (o.intervalNotGiven && cfg.Interval.D() > base::Duration::zero())
    p.interval = periodOf("interval", cfg.Interval.D(), config::Defaults().Interval.D(), err);
  if (!o.quietGiven && cfg.Quiet.D() > base::Duration::zero()) p.quiet = cfg.Quiet.D();
  if (!o.keepGiven && cfg.Keep.D() > base::Duration::zero()) p.keep = cfg.Keep.D();
  return p;
}

// Whether folder is the export folder dir or lies inside it, also under
// another name through a link: the service adds nothing there, and a copy
// written there would come back as a native document.
base::Result<bool> inExportFolder(const std::string& folder, const std::string& dir) {
  auto absDir = base::filepath::Abs(dir);
  if (!absDir) return base::Fail(absDir.error());
  return platform::WithinFolderResolved(platform::RealFileSystem(), folder, *absDir);
}

// The configuration folder inside the export folder (the argument, else
// config.json's) is refused before anything is made there: the service
// dir, the log and the lock would be files the agent added to the export
// folder.
base::Outcome configOutsideExport(const runOptions& o) {
  if (o.configDir.empty() || o.args.size() > 1) return {};  // the latter is refused for itself
  std::string folder = !o.args.empty() ? o.args[0] : config::Load(o.configDir).config.WatchDir;
  folder = discover::Normalize(folder).Dir;
  if (folder.empty()) return {};
  auto absConfig = base::filepath::Abs(o.configDir);
  if (!absConfig) return {};
  auto inside = inExportFolder(*absConfig, folder);
  if (!inside || !*inside) return {};
  return base::Fail(fmt::format("refusing to keep the configuration folder in the watched directory {}",
                                *base::filepath::Abs(folder)));
}

// The output folder made absolute and created; refused when it is the
// export folder or inside it. Empty stays empty (no output copies).
base::Result<std::string> prepareOutDir(const std::string& outDir, const std::string& dir) {
  if (outDir.empty()) return outDir;
  auto absOut = base::filepath::Abs(outDir);
  if (!absOut) return base::Fail(absOut.error());
  auto same = inExportFolder(*absOut, dir);
  if (!same) return base::Fail(same.error());
  if (*same)
    return base::Fail(fmt::format("refusing to write output into the watched directory {}", *base::filepath::Abs(dir)));
  if (auto st = platform::RealFileSystem().MkdirAll(*absOut, 0755); !st) return base::Fail(st.error());
  return *absOut;
}

// What the run talks to the backend with. Without a backend address all is
// empty; without a stored credential there is a sign-in client but no
// delivery client yet.
struct backendLink {
  credentialPtr cred = std::make_shared<std::atomic<std::shared_ptr<const auth::Credential>>>();
  deliver::CredentialGetter getter;
  std::shared_ptr<auth::Client> signIn;
  std::shared_ptr<deliver::Client> backend;
  std::string facility;
};

base::Result<backendLink> connectBackend(const config::Config& cfg, const std::string& configDir, std::ostream& err) {
  backendLink link;
  link.getter = credentialGetter(link.cred);
  link.facility = cfg.FacilityID;
  if (cfg.BackendURL.empty()) return link;
  // The credential's secret lies in the configuration directory: without
  // one there is no sign-in to load, and documents wait as for one.
  if (configDir.empty()) {
    err << "no configuration directory, so no sign-in to load.\n"
           "Estimates will be converted and queued in the meantime.\n";
    return link;
  }
  auto store = secret::New(configDir);
  if (!store) return base::Fail(store.error());
  auto client = auth::Client::New(cfg.BackendURL, std::move(*store));
  if (!client) return base::Fail(client.error());
  link.signIn = std::make_shared<auth::Client>(std::move(*client));
  // Read afresh with its secret: a sign-in since the start's read of the
  // file brings its own token.
  auto stored = auth::LoadCredential(*link.signIn, configDir);
  auto& cred = stored.cred;
  if (!cred) {
    // Say what stands in the way: a damaged store is not a PC that was
    // never signed in, and the damage itself was said once already.
    if (!cred.error().Is(auth::ErrNotRegistered))
      err << fmt::format("the stored sign-in cannot be used: {}; sign in again from the control panel.\n",
                         cred.error().Message());
    else if (!stored.status)
      err << "config.json could not be read (see the warning above), so this PC's sign-in is unknown; sign in "
             "again from the control panel.\n";
    else
      err << "this PC is not signed in yet; open the control panel and sign in.\n";
    err << "Estimates will be converted and queued in the meantime.\n";
    return link;
  }
  link.cred->store(std::make_shared<const auth::Credential>(*cred));
  link.facility = cred->FacilityID;
  auto d = deliver::Client::New(cfg.BackendURL, link.getter);
  if (!d) return base::Fail(d.error());
  link.backend = std::make_shared<deliver::Client>(std::move(*d));
  return link;
}

// The spool below the service dir, sized by "spoolMaxMB"; none without a
// configuration directory or when it does not open (with a warning).
std::optional<spool::Spool> openSpool(const std::string& configDir, const std::string& serviceDir,
                                      const config::Config& cfg, std::ostream& out, std::ostream& err) {
  if (configDir.empty()) return std::nullopt;
  int64_t mb = cfg.SpoolMaxMB < 1 ? kDefaultSpoolMB : cfg.SpoolMaxMB;
  if (mb > kMaxSpoolMB) {
    // Far beyond any disk, and its bytes would not fit a number: the cap
    // is then the largest that means anything.
    err << fmt::format("warning: spoolMaxMb {} in config.json is beyond any disk; the spool is capped at {} MiB\n", mb,
                       kMaxSpoolMB);
    mb = kMaxSpoolMB;
  }
  auto sp = spool::Open(base::filepath::Join(serviceDir, "spool"), mb * 1048576);
  if (!sp) {
    err << fmt::format("warning: no spool: {}; documents will be converted again after a restart\n",
                       sp.error().Message());
    return std::nullopt;
  }
  if (spool::Usage u = sp->Size(); u.count > 0)
    out << fmt::format("spool holds {} document(s), {} bytes, waiting to be sent\n", u.count, u.bytes);
  return std::move(*sp);
}

// What this run does, in a few lines.
void announce(const runner& r, const config::Config& cfg) {
  std::ostream& out = *r.out;
  if (!cfg.ShopID.empty()) out << fmt::format("ostrel {}  shop {}\n", base::BuildVersion(), cfg.ShopID);
  out << fmt::format("watching {} (read-only), every {}\n", r.dir, base::FormatDuration(r.interval));
  out << fmt::format("journal {}\n", r.qPath);
  if (r.backend) {
    out << fmt::format("sending to {}\n", http::RedactUrl(cfg.BackendURL));
    if (!r.facility.empty()) out << fmt::format("facility {}\n", r.facility);
  } else if (r.expectDelivery) {
    out << "not signed in yet, so documents are converted and held; waiting for sign-in\n";
  } else if (!r.up && r.outDir.empty()) {
    out << "nowhere to send or write documents: there is no backend, upload address or output folder, so "
           "documents are converted and held\n";
  } else if (!r.up) {
    out << "nowhere to send yet, so documents are written locally only\n";
  }
  if (auto counts = r.q->Counts(); !counts.empty()) out << fmt::format("resuming: {}\n", countsText(counts));
}

// "once": one pass to see the sets, a second once they have been quiet.
// The count is of both: the first delivers what waited from before.
void runTwice(runner& r, const periods& p) {
  int shipped = r.pass();
  (void)r.clock->Sleep(base::Context::Background(), p.quiet + kOncePause);
  shipped += r.pass();
  (void)pruneFinished(r, r.now().Add(-p.keep));
  r.dropHeldInMemory();
  if (auto st = r.q->Save(); !st) *r.err << fmt::format("could not save the journal: {}\n", st.error().Message());
  r.beat(r.scanErr, "stopped");
  *r.out << fmt::format("\n{} shipped this run\n", shipped);
}

// The diagnostics uploader when config.json names an address and there is
// a log to send; its first bundle goes at once.
std::unique_ptr<logs::Uploader> startDiagnostics(const base::Context& ctx, const logSession& session,
                                                 const std::string& configDir, const config::Config& cfg,
                                                 base::Clock& clock, std::ostream& out, std::ostream& err) {
  if (!session.log) return nullptr;
  auto d = logs::Uploader::New(session.log.get(), configDir, std::string(base::BuildVersion()), cfg.DiagnosticsURL,
                               cfg.DiagnosticsEvery.D(), out, err, clock);
  if (!d) {
    err << fmt::format("diagnostics upload disabled: {}\n", d.error().Message());
    return nullptr;
  }
  if (!*d) return nullptr;
  out << "diagnostics upload is on\n";
  (*d)->Send(ctx);
  return std::move(*d);
}

// The loop, with the credential upkeep and the diagnostics tick before
// every pass, and one last bundle as it returns, whatever ended it.
base::Outcome runLoop(runner& r, const base::Context& ctx, const runOptions& o, const config::Config& cfg,
                     const backendLink& link, const periods& p, const logSession& session) {
  auto us = std::make_shared<upkeepState>();
  us->signIn = link.signIn;
  us->cred = link.cred;
  us->r = &r;
  us->configDir = o.configDir;
  us->cfg = cfg;
  us->ctx = ctx;
  std::function<void()> credentialStep = credentialUpkeep(us);
  std::unique_ptr<logs::Uploader> diagnostics = startDiagnostics(ctx, session, o.configDir, cfg, *r.clock, *r.out, *r.err);
  struct lastBundle {
    logs::Uploader* d;
    ~lastBundle() {
      if (d) d->Send(base::Context::Background());
    }
  } last{diagnostics.get()};
  logs::Uploader* diag = diagnostics.get();
  auto step = [credentialStep, diag, ctx] {
    credentialStep();
    if (diag) diag->Tick(ctx);
  };
  return loop(r, ctx, *r.q, r.interval, p.keep, step, o.configDir, o.intervalNotGiven);
}

// The work once the log is open: from the configuration to the loop, or
// the two passes of "once".
base::Outcome runLogged(const base::Context& ctx, const runOptions& o, const logSession& session,
                        const std::string& serviceDir, base::Clock& clock, std::ostream& out, std::ostream& err) {
  std::optional<base::Error> unread;
  config::Config cfg = loadOrWarn(o.configDir, err, &unread);
  // Declared in this order so that the background tasks are joined before
  // the updater and the runner they use go away.
  gate work;
  std::unique_ptr<runner> r;
  std::unique_ptr<updater> upd;
  tasks background(ctx);
  upd = startBackground(background, o, cfg, serviceDir, work, clock, out, err);

  auto folder = chooseFolder(ctx, o, cfg, unread, clock, out, err);
  if (!folder) return base::Fail(folder.error());
  if (!*folder) return {};
  const std::string dir = **folder;

  const periods p = periodsOf(o, cfg, err);
  auto outDir = prepareOutDir(!o.outDir.empty() ? o.outDir : cfg.OutDir, dir);
  if (!outDir) return base::Fail(outDir.error());

  std::string qPath = !o.statePath.empty() ? o.statePath : defaultStatePath(*outDir, o.configDir);
  if (auto absQ = base::filepath::Abs(qPath); absQ) {
    if (auto same = inExportFolder(base::filepath::Dir(*absQ), dir); same && *same)
      return base::Fail(fmt::format("refusing to keep the journal in the watched directory {}",
                                    *base::filepath::Abs(dir)));
  }
  queue::Opened opened = queue::Open(qPath, clock);
  if (!opened.status) err << fmt::format("warning: {}\n", opened.status.error().Message());
  if (!opened.queue) return base::Fail(opened.status.error());
  auto up = o.uf.uploader();
  if (!up) return base::Fail(up.error());

  if (cfg.BackendURL.empty()) cfg.BackendURL = o.defaultBackend;
  if (!cfg.BackendURL.empty() && o.uf.given()) {
    // Documents then go to the backend or wait for a sign-in; the upload
    // options serve only a run without one.
    err << fmt::format("warning: the upload options do not apply: documents go to the backend {}, and nothing "
                       "is uploaded elsewhere\n",
                       http::RedactUrl(cfg.BackendURL));
    up->reset();
  }
  auto link = connectBackend(cfg, o.configDir, err);
  if (!link) return base::Fail(link.error());
  // Each pass that converts makes its own writer from these: the estimate
  // mapping is not even read while nothing needs converting.
  const bms::Options writing{
      .BMSVersion = o.bmsVersion, .PartnerKey = o.partnerKey, .ServiceProviderName = o.providerName};

  r = newRunner({
      .clock = &clock,
      .out = &out,
      .err = &err,
      .work = &work,
      .dir = dir,
      .outDir = *outDir,
      .html = o.html,
      .configDir = o.configDir,
      .q = std::move(opened.queue),
      .qPath = qPath,
      .quiet = p.quiet,
      .interval = p.interval,
      .probeEvery = periodOf("probeEvery", cfg.ProbeEvery.D(), std::chrono::minutes(5), err),
      .writing = writing,
      .up = std::move(*up),
      .uf = o.uf,
      .spool = openSpool(o.configDir, serviceDir, cfg, out, err),
      .expectDelivery = !cfg.BackendURL.empty(),
      .backend = link->backend,
      .facility = link->facility,
      .cred = link->getter,
  });
  restoreResends(*r, o.configDir);
  // The updater may ask from now on (only while it holds the gate).
  if (upd) upd->setIdle([rp = r.get()] { return rp->everythingSent(); });

  announce(*r, cfg);
  if (o.once) {
    runTwice(*r, p);
    return {};
  }
  return runLoop(*r, ctx, o, cfg, *link, p, session);
}

}  // namespace

std::string defaultStatePath(const std::string& outDir, const std::string& configDir) {
  if (!outDir.empty()) return base::filepath::Join(outDir, "ostrel-journal.json");
  if (!configDir.empty()) return base::filepath::Join(configDir, "service", "journal.json");
  if (std::string user = platform::UserConfigDir(); !user.empty())
    return base::filepath::Join(user, "ostrel", "journal.json");
  return "ostrel-journal.json";
}

bool autoUpdateSwitch::operator()() {
  std::lock_guard<std::mutex> l(mu_);
  auto loaded = config::Load(dir_);
  if (loaded.status) on_ = !loaded.config.NoAutoUpdate;
  return on_;
}

std::optional<std::string> waitForWatchDir(const base::Context& ctx, const std::string& configDir,
                                           base::Clock& clock, std::ostream* err) {
  waitingBeats beat{configDir, clock, err};
  beat("waiting");
  for (;;) {
    if (ctx.Wait(clock, kWaitingEvery)) {
      beat("stopped");
      return std::nullopt;
    }
    auto loaded = config::Load(configDir);
    if (loaded.status && !loaded.config.WatchDir.empty()) return loaded.config.WatchDir;
    beat("waiting");
  }
}

base::Result<std::optional<std::string>> waitForFolder(const base::Context& ctx, const std::string& configDir,
                                                       std::string folder, bool fromConfig, base::Clock& clock,
                                                       std::ostream& out, std::ostream* err) {
  waitingBeats beat{configDir, clock, err};
  std::string said;
  for (;;) {
    auto why = folderAbsent(folder);
    if (!why) return base::Fail(why.error());
    if (why->empty()) {
      if (!said.empty()) out << fmt::format("export folder {} is there now\n", folder);
      return std::optional<std::string>(folder);
    }
    if (*why != said) {
      out << fmt::format("waiting for the export folder: {}; looking again every {}\n", *why,
                         base::FormatDuration(kWaitingEvery));
      said = *why;
    }
    beat("waiting", folder, *why);
    if (ctx.Wait(clock, kWaitingEvery)) {
      beat("stopped", folder, *why);
      return std::optional<std::string>();
    }
    // A folder chosen in the window meanwhile replaces the missing one.
    if (fromConfig) {
      auto loaded = config::Load(configDir);
      if (loaded.status && !loaded.config.WatchDir.empty()) folder = loaded.config.WatchDir;
    }
  }
}

base::Outcome runAgent(const base::Context& runCtx, runOptions o, std::ostream& out, std::ostream& err) {
  base::Clock& clock = o.clock ? *o.clock : base::RealClock();
  const std::string serviceDir = serviceDirOf(o.configDir);

  // A console stop ends the run as a service stop does.
  auto [ctx, stop] = base::WithCancel(runCtx);
  struct unwatch {
    std::function<bool()> f;
    ~unwatch() {
      if (f) f();
    }
  } stopLink;
  if (!o.once && o.consoleStop) stopLink.f = o.consoleStop->AfterFunc([stop = stop] { stop(); });

  if (auto st = configOutsideExport(o); !st) return st;
  // What preparing the folders says comes before the log is open; under
  // the service manager standard error leads nowhere, so it is kept and
  // written once the log takes what is printed.
  std::ostringstream early;
  prepareDirs(o.configDir, early);
  // Declared before the log, so that it is held until the log is closed. A
  // run refused here leaves the log to the run that holds it.
  auto held = claimRun(o.configDir, serviceDir, early);
  if (!held) {
    err << early.view();
    return base::Fail(held.error());
  }
  logSession session;
  startLog(session, serviceDir, out, err);
  if (!early.view().empty()) err << early.view();

  base::Outcome st = runLogged(ctx, o, session, serviceDir, clock, out, err);
  if (st || !o.fatal) return st;
  o.fatal(st.error());
  return base::Fail(base::ExitWith(1));
}

}  // namespace agent
