#include "connect.h"

#include <mutex>
#include <thread>
#include <utility>

#include "base/build_info.h"
#include "base/path.h"
#include "config/config.h"
#include "ems/redactor.h"
#include "logs/capture.h"
#include "logs/writer.h"
#include "page.h"
#include "shell/shell.h"
#include "web/guard.h"
#include "web/server.h"
#include "web/settings_file.h"
#include "web/setup.h"
#include "window.h"
#include "window_icon.h"

namespace window {
namespace {

// One id per user session, in reverse-domain form so that no other program
// takes it by chance.
constexpr char kInstanceId[] = "com.pemberlin.halvern-torvik-connect";

// The log and the capture. On every way out the capture ends first, once
// every line printed is in the log, and then the log is closed.
struct logging {
  std::unique_ptr<logs::Writer> log;
  std::function<void()> endCapture;

  ~logging() {
    if (endCapture) endCapture();
    if (log) log->Close();
  }
};

}  // namespace

bool trayFlag(const std::vector<std::string>& args) { return !args.empty() && args[0] == "-tray"; }

int Main(const std::vector<std::string>& args, Deps& d) {
  const bool tray = trayFlag(args);
  shell s;
  s.tray = &d.tray;
  base::Clock& clock = d.clock ? *d.clock : base::RealClock();
  s.clock = &clock;

  // Without a log the program runs on; its output is simply lost.
  logging lg;
  std::string dataDir = webviewDir(d.cacheDir, d.tempDir);
  if (auto w = logs::OpenNamed(base::filepath::Dir(dataDir), "window.log")) {
    lg.log = std::move(*w);
    if (d.capture)
      if (auto end = logs::Capture(*lg.log)) lg.endCapture = std::move(*end);
  }
  auto fatal = [&](const base::Error& e) {
    d.err << kProduct << ": " << e.Message() << "\n" << std::flush;
    return 1;
  };

  d.out << kProduct << " " << base::BuildVersion() << " starting\n" << std::flush;

  // A damaged file leaves the defaults: the window must still open, if
  // only to let the shop sign in again.
  config::Loaded loaded = config::Load(d.configDir);
  const config::Config& cfg = loaded.config;
  const bool canHide = tray && !cfg.AgentToken.empty() && !cfg.WatchDir.empty();
  std::string folder = !cfg.WatchDir.empty() ? cfg.WatchDir : web::LoadSettings().Dir;

  auto masker = ems::NewRedactor(true);
  if (!masker) return fatal(masker.error());
  std::shared_ptr<ems::Redactor> redactor(std::move(*masker));

  web::Options opts;
  opts.Addr = "127.0.0.1:0";
  opts.Folder = folder;
  opts.Version = std::string(base::BuildVersion());
  opts.Quiet = std::chrono::seconds(2);
  opts.Interval = std::chrono::seconds(3);
  opts.Redactor = redactor;
  opts.Commit = std::string(base::BuildCommit());
  opts.Observer = true;
  opts.ConfigDir = d.configDir;
  opts.Clock = &clock;
  auto srv = web::New(std::move(opts));
  if (!srv) return fatal(srv.error());
  web::Server& panel = **srv;

  s.icon = std::string(trayIconImage());
  // Without a sign-in state (the secret store cannot be opened, say) the
  // window still shows the service's work; it just offers no sign-in.
  // It says why in the log, or the missing sign-in would be a mystery.
  if (auto setup = web::NewSetup(d.configDir, std::string(base::BuildVersion()), config::DefaultBackendURL(), &clock))
    panel.AttachSetup(std::shared_ptr<web::Setup>(std::move(*setup)));
  else
    d.err << "sign-in unavailable: " << setup.error().Message() << "\n" << std::flush;
  s.signInNeeded = [&panel] { return panel.SignInNeeded().Need; };
  // The page tells the shop in its own words that the folder cannot be
  // read; the service's words go to the log, once each time they change.
  auto scanErrorMu = std::make_shared<std::mutex>();
  auto lastScanError = std::make_shared<std::string>();
  s.sending = [&panel, &d, scanErrorMu, lastScanError] {
    web::Sending now = panel.SendingNow();
    std::lock_guard lock(*scanErrorMu);
    if (now.ScanError != *lastScanError) {
      if (!now.ScanError.empty()) d.err << "the service cannot read its export folder: " << now.ScanError << "\n" << std::flush;
      *lastScanError = now.ScanError;
    }
    return now;
  };

  const bool hidden = canHide && s.signInNeeded().empty();
  s.shownForSignIn = !hidden;

  auto [panelCtx, cancelPanel] = base::WithCancel(base::Context::Background());
  std::thread panelTask([&, ctx = panelCtx] {
    if (auto st = panel.Run(ctx, std::chrono::seconds(3)); !st)
      d.err << "panel server: " << st.error().Message() << "\n" << std::flush;
  });
  auto [remindCtx, cancelReminders] = base::WithCancel(base::Context::Background());

  platform::WindowOptions wo;
  wo.title = kProduct;
  wo.width = kWidth;
  wo.height = kHeight;
  wo.minWidth = kMinWidth;
  wo.minHeight = kMinHeight;
  wo.startHidden = hidden;
  wo.hideOnClose = true;
  wo.background = {10, 10, 11, 255};
  wo.scheme = std::string(web::kShellScheme);
  wo.host = std::string(web::kShellHost);
  wo.page = pageHandler(panel.Handler(), panelCtx);
  wo.instanceId = kInstanceId;
  wo.onSecondInstance = [&s] { show(s); };
  // The end of the session closes the program like its menu entry.
  wo.onSessionEnd = [&s] { quit(s); };
  // The program ends right after this: the line and everything printed
  // before it must be in the log by then.
  wo.onDisplayLost = [&d, &lg] {
    d.err << kProduct << ": the display went away; ending\n" << std::flush;
    if (lg.endCapture) std::exchange(lg.endCapture, nullptr)();
    if (lg.log) lg.log->Close();
  };
  wo.onStartup = [&s, ctx = remindCtx](platform::WindowContext& w) { startup(s, w, ctx); };
  wo.dataDir = dataDir;
  // Where no web view can be had (Windows without the WebView2 runtime),
  // the page opens as a browser's application window on the panel's own
  // address, with its profile in the same folder.
  wo.address = "http://" + panel.Listener() + "/";
  wo.openWindow = [dataDir](const std::string& address, int width, int height) {
    return ::shell::OpenAppWindow(address, width, height, dataDir);
  };
  wo.icon = s.icon;
  wo.dark = true;
  wo.onNote = [&d](const std::string& line) { d.out << line << "\n" << std::flush; };
  // Where a support file went, for the log; the window has told the user.
  wo.onDownload = [&d](const std::string& line) { d.out << line << "\n" << std::flush; };
  base::Outcome ran = d.shell.Run(wo);

  cancelReminders();
  endTasks(s);
  cancelPanel();
  panelTask.join();
  if (!ran) return fatal(ran.error());
  return 0;
}

}  // namespace window
