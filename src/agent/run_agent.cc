#include "agent/run_agent.h"

#include <atomic>
#include <memory>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "agent/loop.h"
#include "agent/prepare_dirs.h"
#include "agent/reopen_windows.h"
#include "agent/resends.h"
#include "agent/runner.h"
#include "agent/updater.h"
#include "agent/upkeep.h"
#include "agent/watch_dir.h"
#include "auth/client.h"
#include "base/build_info.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "bms/writer.h"
#include "deliver/client.h"
#include "ems/scanner.h"
#include "logs/capture.h"
#include "logs/diagnostics.h"
#include "logs/writer.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/known_folders.h"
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

// The service dir, also without a configuration directory (then below the
// working folder).
std::string serviceDirOf(const std::string& configDir) {
  return configDir.empty() ? std::string("service") : config::ServiceDir(configDir);
}

// The heartbeat of a service that has no export folder yet.
void writeWaiting(const std::string& configDir, base::Clock& clock) {
  status::Status s;
  s.At = base::Now(clock);
  s.State = "waiting";
  s.Version = std::string(base::BuildVersion());
  s.Interval = kWaitingInterval;
  s.PID = platform::ProcessId();
  (void)status::Write(serviceDirOf(configDir), s);
}

config::Config loadOrWarn(const std::string& configDir, std::ostream& err) {
  auto loaded = config::Load(configDir);
  if (!loaded.status) err << fmt::format("warning: {}\n", loaded.status.error().Message());
  return loaded.config;
}

// The journal's counts as Go prints a map: "map[converted:2 shipped:40]".
std::string countsText(const std::map<queue::State, int>& counts) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& [state, n] : counts) items.emplace_back(state, std::to_string(n));
  return base::FormatMap(std::move(items));
}

// The log and the output capture, undone in that order on every way out.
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
    if (log) (void)log->Close();
    if (uncapture) uncapture();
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
                                           base::Clock& clock) {
  if (!configDir.empty()) writeWaiting(configDir, clock);
  for (;;) {
    if (ctx.Wait(clock, kWaitingEvery)) return std::nullopt;
    auto loaded = config::Load(configDir);
    if (loaded.status && !loaded.config.WatchDir.empty()) return loaded.config.WatchDir;
    if (!configDir.empty()) writeWaiting(configDir, clock);
  }
}

base::Status runAgent(const base::Context& runCtx, runOptions o, std::ostream& out, std::ostream& err) {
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

  // 1-2. The configuration directory, then the log.
  prepareDirs(o.configDir, err);
  logSession session;
  session.out = &out;
  session.err = &err;
  // Every line reaches the log as it is printed.
  session.outFlags = out.flags();
  session.errFlags = err.flags();
  out.setf(std::ios::unitbuf);
  err.setf(std::ios::unitbuf);
  if (auto log = logs::OpenNamed(serviceDir, "ostrel.log"); !log) {
    err << fmt::format("warning: no log file: {}\n", log.error().Message());
  } else {
    session.log = std::move(*log);
    if (auto undo = logs::Capture(*session.log); !undo)
      err << fmt::format("warning: could not capture output: {}\n", undo.error().Message());
    else
      session.uncapture = std::move(*undo);
    out << fmt::format("ostrel {} starting; log {}\n", base::BuildVersion(), session.log->Path());
  }

  // 3-6. Configuration, gate, updater and window reopener.
  config::Config cfg = loadOrWarn(o.configDir, err);
  gate work;
  runner r;
  std::unique_ptr<updater> upd;
  tasks background(ctx);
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

  // 7-9. The export folder.
  if (o.args.size() > 1) return base::Fail("at most one directory");
  std::string folder = !o.args.empty() ? o.args[0] : cfg.WatchDir;
  if (folder.empty()) {
    if (o.once)
      return base::Fail("no directory given and none configured\n  sign in through the control panel, or pass a directory");
    out << (cfg.AgentToken.empty() ? "waiting for sign-in: open Halvern Torvik Connect to connect this PC\n"
                                   : "waiting for an export folder: choose one in Halvern Torvik Connect\n");
    auto named = waitForWatchDir(ctx, o.configDir, clock);
    if (!named) return {};
    cfg = loadOrWarn(o.configDir, err);
    folder = *named;
    out << fmt::format("signed in; watching {}\n", folder);
  }
  auto checked = watchDir(folder, err);
  if (!checked) return base::Fail(checked.error());
  std::string dir = *checked;

  // 10-11. Output folder and periods.
  std::string outDir = !o.outDir.empty() ? o.outDir : cfg.OutDir;
  base::Duration interval = o.interval, quiet = o.quiet, keep = o.keep;
  if (o.intervalNotGiven && cfg.Interval.D() > base::Duration::zero()) interval = cfg.Interval.D();
  if (!o.quietGiven && cfg.Quiet.D() > base::Duration::zero()) quiet = cfg.Quiet.D();
  if (!o.keepGiven && cfg.Keep.D() > base::Duration::zero()) keep = cfg.Keep.D();
  if (!outDir.empty()) {
    auto absOut = base::filepath::Abs(outDir);
    if (!absOut) return base::Fail(absOut.error());
    auto absDir = base::filepath::Abs(dir);
    if (!absDir) return base::Fail(absDir.error());
    if (*absOut == *absDir) return base::Fail(fmt::format("refusing to write output into the watched directory {}", *absDir));
    if (auto st = platform::MkdirAll(*absOut, 0755); !st) return st;
    outDir = *absOut;
  }

  // 12-13. Journal and output uploader.
  std::string qPath = !o.statePath.empty() ? o.statePath : defaultStatePath(outDir, o.configDir);
  queue::Opened opened = queue::Open(qPath, clock);
  if (!opened.status) err << fmt::format("warning: {}\n", opened.status.error().Message());
  if (!opened.queue) return base::Fail(opened.status.error());
  auto up = o.uf.uploader();
  if (!up) return base::Fail(up.error());

  // 14. Backend, sign-in client and delivery client.
  if (cfg.BackendURL.empty()) cfg.BackendURL = o.defaultBackend;
  const std::string backendURL = cfg.BackendURL;
  auto credPtr = std::make_shared<std::atomic<std::shared_ptr<const auth::Credential>>>();
  deliver::CredentialGetter getter = credentialGetter(credPtr);
  std::shared_ptr<auth::Client> signIn;
  std::shared_ptr<deliver::Client> backend;
  std::string facility = cfg.FacilityID;
  if (!backendURL.empty()) {
    auto store = secret::New(o.configDir);
    if (!store) return base::Fail(store.error());
    auto client = auth::Client::New(backendURL, std::move(*store));
    if (!client) return base::Fail(client.error());
    signIn = std::make_shared<auth::Client>(std::move(*client));
    auto times = cfg.Credential();
    auto cred = signIn->Load(cfg.AgentToken, cfg.ShopID, cfg.ShopName, cfg.FacilityID, times.issued, times.expires);
    if (!cred) {
      err << "this PC is not signed in yet; open the control panel and sign in.\n"
             "Estimates will be converted and queued in the meantime.\n";
    } else {
      credPtr->store(std::make_shared<const auth::Credential>(*cred));
      facility = cred->FacilityID;
      auto d = deliver::Client::New(backendURL, getter);
      if (!d) return base::Fail(d.error());
      backend = std::make_shared<deliver::Client>(std::move(*d));
    }
  }

  // 15-16. Writer and scanner.
  auto writer = bms::NewWriterWithOptions({.BMSVersion = o.bmsVersion,
                                           .PartnerKey = o.partnerKey,
                                           .ServiceProviderName = o.providerName,
                                           .FacilityID = facility},
                                          clock);
  if (!writer) return base::Fail(writer.error());

  // 17-20. The runner.
  r.clock = &clock;
  r.out = &out;
  r.err = &err;
  r.dir = dir;
  r.outDir = outDir;
  r.html = o.html;
  r.q = std::move(opened.queue);
  r.qPath = qPath;
  r.scanner = ems::NewScanner(dir);
  r.scanner.Quiet = quiet;
  r.scanner.Now = [&clock] { return base::Now(clock); };
  r.writer.emplace(std::move(*writer));
  r.up = std::move(*up);
  r.uf = o.uf;
  r.backend = backend;
  r.expectDelivery = !backendURL.empty();
  r.facility = facility;
  r.cred = getter;
  r.configDir = o.configDir;
  r.interval = interval;
  restoreResends(r, o.configDir);
  r.backendRef.store(backend);
  r.probeEvery = cfg.ProbeEvery.D() < base::Duration(1) ? std::chrono::minutes(5) : cfg.ProbeEvery.D();
  r.work = &work;
  if (!o.configDir.empty()) {
    int64_t mb = cfg.SpoolMaxMB < 1 ? kDefaultSpoolMB : cfg.SpoolMaxMB;
    auto sp = spool::Open(base::filepath::Join(serviceDir, "spool"), mb * 1048576);
    if (!sp) {
      err << fmt::format("warning: no spool: {}; documents will be converted again after a restart\n",
                         sp.error().Message());
    } else {
      r.spool.emplace(std::move(*sp));
      if (spool::Usage u = r.spool->Size(); u.count > 0)
        out << fmt::format("spool holds {} document(s), {} bytes, waiting to be sent\n", u.count, u.bytes);
    }
  }

  // The updater may ask from now on (only while it holds the gate).
  if (upd) upd->setIdle([&r] { return r.everythingSent(); });

  // 21. What this run does.
  if (!cfg.ShopID.empty()) out << fmt::format("ostrel {}  shop {}\n", base::BuildVersion(), cfg.ShopID);
  out << fmt::format("watching {} (read-only), every {}\n", dir, base::FormatDuration(interval));
  out << fmt::format("journal {}\n", qPath);
  if (r.backend) {
    out << fmt::format("sending to {}\n", backendURL);
    if (!facility.empty()) out << fmt::format("facility {}\n", facility);
  } else if (!r.up) {
    out << "nowhere to send yet, so documents are written locally only\n";
  }
  if (auto counts = r.q->Counts(); !counts.empty()) out << fmt::format("resuming: {}\n", countsText(counts));

  // 23. One pass to see the sets, a second once they have been quiet.
  if (o.once) {
    r.pass();
    (void)clock.Sleep(base::Context::Background(), quiet + kOncePause);
    int shipped = r.pass();
    r.q->Prune(keep);
    if (auto st = r.q->Save(); !st) err << fmt::format("could not save the journal: {}\n", st.error().Message());
    out << fmt::format("\n{} shipped this pass\n", shipped);
    return {};
  }

  // 22. The loop, with the credential upkeep and diagnostics before each pass.
  auto us = std::make_shared<upkeepState>();
  us->signIn = signIn;
  us->cred = credPtr;
  us->r = &r;
  us->configDir = o.configDir;
  us->cfg = cfg;
  us->bmsVersion = o.bmsVersion;
  us->partnerKey = o.partnerKey;
  us->providerName = o.providerName;
  us->ctx = ctx;
  std::function<void()> credentialStep = credentialUpkeep(us);
  std::unique_ptr<logs::Uploader> diagnostics;
  if (session.log) {
    auto d = logs::Uploader::New(session.log.get(), o.configDir, std::string(base::BuildVersion()),
                                 cfg.DiagnosticsURL, cfg.DiagnosticsEvery.D(), out, err, clock);
    if (!d) {
      err << fmt::format("diagnostics upload disabled: {}\n", d.error().Message());
    } else if (*d) {
      diagnostics = std::move(*d);
      out << "diagnostics upload is on\n";
      diagnostics->Send(ctx);
    }
  }
  // One last bundle as the work returns, whatever ended it.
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
  return loop(r, ctx, *r.q, interval, keep, step, o.configDir, o.intervalNotGiven);
}

}  // namespace agent
