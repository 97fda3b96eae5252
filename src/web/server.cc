#include "web/server.h"

#include <charconv>
#include <condition_variable>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "base/text.h"
#include "discover/normalize.h"
#include "embedded/panel_page.h"
#include "ems/transaction.h"
#include "web/address.h"
#include "web/guard.h"
#include "web/settings_file.h"

namespace web {

namespace {

// The folder checked as Resolve checks it, then made absolute: the service,
// which reads it from "config.json", runs from another working folder.
base::Result<std::string> absoluteFolder(const std::string& folder) {
  auto resolved = discover::Resolve(folder);
  if (!resolved) return base::Fail(resolved.error());
  auto abs = base::filepath::Abs(*resolved);
  if (!abs) return base::Fail(abs.error());
  return *abs;
}

constexpr base::Duration kDefaultInterval = std::chrono::seconds(3);
constexpr base::Duration kReadHeaderTimeout = std::chrono::seconds(10);
// How long the requests in progress at a shutdown may take to finish.
constexpr base::Duration kShutdownGrace = std::chrono::seconds(5);

// Replies must never be kept by a cache (they show customer data),
// reinterpreted by the browser as another type, or shown inside another
// site's frame, where a foreign page could trick a click on the panel.
HandlerFunc noStore(HandlerFunc h) {
  return [h = std::move(h)](const Request& req, Response& res) {
    for (const auto& [name, value] : kReplyHeaders) res.SetHeader(name, value);
    h(req, res);
  };
}

base::Result<int> parsePort(std::string_view text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    return base::Fail("invalid port " + base::Quote(text));
  return port;
}

}  // namespace

base::Result<std::unique_ptr<Server>> New(Options options) {
  auto hp = splitHostPort(options.Addr);
  if (!hp) return base::Fail(base::Wrap(hp.error(), "address " + base::Quote(options.Addr)));
  const auto& [host, portText] = *hp;
  auto ip = parseIP(host);
  if (!ip || !isLoopbackIP(*ip))
    return base::Fail("refusing to listen on " + base::Quote(host) +
                      ": bind to 127.0.0.1 so the panel is reachable only from this machine");
  base::Clock& clock = options.Clock ? *options.Clock : base::RealClock();
  auto writer = bms::NewWriter(clock);
  if (!writer) return base::Fail(writer.error());
  if (!options.Redactor) {
    auto r = ems::NewRedactor(false);
    if (!r) return base::Fail(r.error());
    options.Redactor = std::move(*r);
  }
  std::string addr = options.Addr;
  std::unique_ptr<Server> srv(new Server(std::move(options), std::move(*writer), clock));

  auto port = parsePort(portText);
  if (!port) return base::Fail(base::Wrap(port.error(), "listening on " + addr));
  auto ln = Listen(host, *port, kReadHeaderTimeout);
  if (!ln) return base::Fail(base::Wrap(ln.error(), "listening on " + addr));
  srv->ln_ = std::move(*ln);
  // The guard compares origins with the address actually bound.
  srv->buildRoutes();
  return srv;
}

Server::Server(Options o, bms::Writer writer, base::Clock& clock)
    : clock_(clock),
      state_(NewState(o.Folder, o.Version, o.UploadTo, clock)),
      writer_(std::move(writer)),
      redact_(o.Redact ? std::move(o.Redact) : bms::MaskingFunction(o.Redactor)),
      redactor_(std::move(o.Redactor)),
      version_(std::move(o.Version)),
      commit_(std::move(o.Commit)),
      quiet_(o.Quiet),
      interval_(o.Interval > base::Duration::zero() ? o.Interval : kDefaultInterval),
      observer_(o.Observer),
      drives_(o.Drives ? o.Drives : &platform::SystemDrives()),
      configDir_(std::move(o.ConfigDir)) {
  accepted_ = observer_;
  state_->SetRedacted(redactor_->Enabled());
}

Server::~Server() {
  // First the handlers that outran the shutdown's grace, which may still
  // use everything below.
  ln_.reset();
  base::CancelFunc cancel;
  std::thread task;
  {
    std::lock_guard lock(watchMu_);
    cancel = std::move(watchCancel_);
    task = std::move(watchTask_);
  }
  if (cancel) cancel();
  if (task.joinable()) task.join();
}

void Server::buildRoutes() {
  auto bind = [this](void (Server::*h)(const Request&, Response&)) {
    return [this, h](const Request& req, Response& res) { (this->*h)(req, res); };
  };
  const std::string own = ln_->Address();
  auto guard = [&own](HandlerFunc h) { return web::guard(std::move(h), own); };
  auto guardMutations = [&own](HandlerFunc h) { return web::guardMutations(std::move(h), own); };
  routes_ = {
      {"/", false, bind(&Server::handlePage)},
      {"/api/state", false, bind(&Server::handleState)},
      {"/api/convert", false, guard(bind(&Server::handleConvert))},
      {"/api/convert-all", false, guard(bind(&Server::handleConvertAll))},
      {"/api/start", false, guard(bind(&Server::handleStart))},
      {"/api/stop", false, guard(bind(&Server::handleStop))},
      {"/api/resend", false, guard(bind(&Server::handleResend))},
      // A search reads every disk for up to 45 seconds: only the panel's
      // own page may start one.
      {"/api/discover", false, guard(bind(&Server::handleDiscover))},
      {"/api/setup", false, bind(&Server::handleSetup)},
      {"/api/settings", false, guardMutations(bind(&Server::handleSettings))},
      {"/api/signin", false, guard(bind(&Server::handleSignIn))},
      {"/api/disconnect", false, guard(bind(&Server::handleDisconnect))},
      {"/download/", true, bind(&Server::handleDownload)},
      {"/report", false, bind(&Server::handleReport)},
      {"/bundle", false, bind(&Server::handleBundle)},
  };
}

void Server::dispatch(const Request& req, Response& res) const {
  const route* fallback = nullptr;
  const route* below = nullptr;
  for (const route& r : routes_) {
    if (r.path == "/") fallback = &r;
    if (!r.prefix && req.path == r.path) return r.handler(req, res);
    if (r.prefix && req.path.starts_with(r.path) && (!below || r.path.size() > below->path.size())) below = &r;
  }
  if (below) return below->handler(req, res);
  if (fallback) return fallback->handler(req, res);
  notFound(res);
}

HandlerFunc Server::Handler() {
  return noStore(loopbackOnly([this](const Request& req, Response& res) { dispatch(req, res); }));
}

std::string Server::Listener() const { return ln_->Address(); }

base::Context Server::baseContext() {
  std::lock_guard lock(baseMu_);
  return base_;
}

base::Outcome Server::Run(const base::Context& ctx, base::Duration interval) {
  if (interval > base::Duration::zero()) interval_ = interval;
  {
    std::lock_guard lock(baseMu_);
    base_ = ctx;
  }
  if (!observer_) {
    if (std::string dir = state_->Dir(); !dir.empty())
      if (auto st = Start(dir); !st) state_->SetNote(st.error().Message());
  }

  // The shutdown watcher: wakes when ctx ends or serving ends by itself.
  struct wake {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    void set() {
      std::lock_guard lock(mu);
      woken = true;
      cv.notify_all();
    }
  };
  auto w = std::make_shared<wake>();
  auto unregister = ctx.AfterFunc([w] { w->set(); });
  std::thread watcher([this, w, ctx] {
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->woken; });
    lock.unlock();
    if (!ctx.Done()) return;
    Stop();
    ln_->Shutdown(kShutdownGrace);
  });

  base::Outcome served = ln_->Serve(Handler(), ctx);
  unregister();
  w->set();
  watcher.join();
  if (ctx.Done()) {
    // Serving may have ended on its own just as ctx ended; the watcher
    // then never stopped the loop.
    Stop();
    return {};
  }
  return served;
}

base::Result<std::string> Server::Start(const std::string& folder) {
  std::lock_guard start(startMu_);
  auto resolved = absoluteFolder(folder);
  if (!resolved) return base::Fail(resolved.error());
  std::string note = discover::Normalize(folder).Note;
  Stop();

  if (observer_) {
    // The service watches, as LocalSystem, which has none of this user's
    // mapped drives: a folder on one is handed on by the share's name.
    platform::DriveOf drive = drives_->Describe(*resolved);
    if (drive.kind == platform::DriveOf::Kind::kNetwork && !drive.unc.empty()) {
      note = fmt::format("{} is on the network drive {}; it is kept as {}, the name the background service reaches "
                         "it by",
                         *resolved, drive.letter, drive.unc);
      resolved = drive.unc;
    } else if (drive.kind == platform::DriveOf::Kind::kNetwork) {
      note = fmt::format("{} is on the network drive {}, which the background service may not see (the drive is "
                         "mapped for this user only, and its network path could not be found: {}); choose the "
                         "folder by its network path (\\\\server\\share\\...) instead",
                         *resolved, drive.letter, drive.why);
    }
    // The panel only shows the folder and hands it on through
    // "config.json", so it shows a folder only once that file holds it: the
    // service would not be watching one it could not save.
    if (setup_)
      if (auto st = setup_->SetWatchDir(*resolved); !st)
        return base::Fail(base::WrapAs(st.error(), std::string(kFolderNotSavedText)));
    state_->SetDir(*resolved, true);
    accepted_ = true;
    state_->SetNote(note);
    return *resolved;
  }

  {
    std::lock_guard lock(scanMu_);
    scanner_ = ems::NewScanner(*resolved);
    if (quiet_ > base::Duration::zero()) scanner_->Quiet = quiet_;
    scanner_->Now = [&clock = clock_] { return base::Now(clock); };
    scanner_->Monotonic = [&clock = clock_] { return clock.Monotonic(); };
  }
  state_->SetDir(*resolved, true);
  accepted_ = true;
  auto [ctx, cancel] = base::WithCancel(baseContext());
  {
    std::lock_guard lock(watchMu_);
    watchCancel_ = std::move(cancel);
    watchTask_ = std::thread([this, ctx, interval = interval_] { scanLoop(ctx, interval); });
  }
  if (auto st = SaveSettings(*resolved, true); !st)
    note = "could not remember this directory: " + st.error().Message();
  state_->SetNote(note);
  return *resolved;
}

void Server::Stop() {
  base::CancelFunc cancel;
  std::thread task;
  {
    std::lock_guard lock(watchMu_);
    cancel = std::move(watchCancel_);
    watchCancel_ = nullptr;
    task = std::move(watchTask_);
  }
  if (cancel) cancel();
  if (task.joinable()) task.join();
  state_->SetWatching(false);
  // A folder that was refused (the ui command's argument, say) is not kept
  // for the next start.
  if (std::string dir = state_->Dir(); !dir.empty() && accepted_) (void)SaveSettings(dir, false);
}

base::Result<std::vector<ems::Set>> Server::scan() {
  std::lock_guard lock(scanMu_);
  if (!scanner_) return std::vector<ems::Set>{};
  return scanner_->Scan();
}

void Server::scanLoop(base::Context ctx, base::Duration interval) {
  ems::ReadMemo<ReadFindings> reads;  // what this loop's reads found, per set
  scanOnce(ctx, reads);
  base::Duration next = clock_.Monotonic() + interval;
  for (;;) {
    base::Duration now = clock_.Monotonic();
    // A pass that overran skips the ticks it missed, as a ticker does.
    while (next <= now) next += interval;
    if (ctx.Wait(clock_, next - now)) return;
    next += interval;
    scanOnce(ctx, reads);
  }
}

void Server::scanOnce(const base::Context& ctx, ems::ReadMemo<ReadFindings>& reads) {
  auto sets = scan();
  if (!sets) {
    state_->Update({}, sets.error());
    return;
  }
  state_->Update(*sets, std::nullopt);
  reads.Keep(*sets);
  // Every ready set's findings are shown afresh on every pass; a set whose
  // files are untouched since its last read shows what that read found,
  // anything else is read again. Nothing is converted here.
  for (const ems::Set& s : *sets) {
    if (ctx.Done()) return;
    if (!s.Ready()) continue;
    // Findings kept from a read under another masking setting are made
    // again: their messages quote field content masked or not.
    const uint64_t generation = state_->RedactGeneration();
    const ReadFindings* known = reads.Find(s);
    if (known && known->Generation == generation) {
      state_->SetRead(*known);
    } else if (auto tx = ems::Read(s, true)) {
      ReadFindings read = FindingsOf(*tx, redactor_.get(), generation);
      state_->SetRead(read);
      reads.Learn(s, std::move(read));
    }
  }
}

void Server::handlePage(const Request& req, Response& res) {
  if (req.path != "/") return notFound(res);
  res.status = 200;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.body.assign(embedded::panel_page());
}

void Server::handleState(const Request& req, Response& res) {
  base::JsonWriter w;
  w.Value(snapshotWithDeliveries());
  writeJSON(res, w.str());
}

void Server::handleStart(const Request& req, Response& res) {
  std::string dir(base::TrimSpace(req.Query("dir")));
  if (dir.empty()) dir = state_->Dir();
  auto started = Start(dir);
  if (!started) return writeError(res, 400, started.error().Message());
  // In worker mode the folder reaches "config.json" only here (observer
  // mode has saved it already); a failure there does not undo the watching.
  std::string warning;
  if (setup_)
    if (auto st = setup_->SetWatchDir(*started); !st) warning = std::string(kFolderNotSavedText);
  base::JsonWriter w;
  w.BeginObject()
      .Field("ok", true)
      .Field("dir", *started)
      .Field("warning", warning)
      .FieldWhenNotEmpty("info", whenServiceWatches(*started))
      .EndObject();
  writeJSON(res, w.str());
}

void Server::handleStop(const Request& req, Response& res) {
  Stop();
  base::JsonWriter w;
  w.BeginObject().Field("ok", true).EndObject();
  writeJSON(res, w.str());
}

}  // namespace web
