// ui: the control panel in worker mode, run from a console. The panel scans
// the chosen export folder itself, shows its sets, converts them on request
// (in memory only) and offers the first sign-in of the PC; the command opens
// it in a browser window and runs until interrupted.
#include <mutex>
#include <ostream>
#include <thread>

#include "base/build_info.h"
#include "base/context.h"
#include "base/flag.h"
#include "commands.h"
#include "inspect.h"
#include "config/config.h"
#include "discover/normalize.h"
#include "ems/redactor.h"
#include "platform/signals.h"
#include "shell/shell.h"
#include "web/server.h"
#include "web/settings_file.h"
#include "web/setup.h"

namespace ostrel {

base::Outcome cmdUI(const std::vector<std::string>& args, Env& env) {
  std::string configDir, addr, uploadTo;
  base::Duration quiet{0}, interval{0};
  bool redact = true, open = true;
  base::FlagSet fs("ui");
  fs.String("config-dir", &configDir, config::DefaultDir(), "where configuration and the credential live");
  fs.String("addr", &addr, "127.0.0.1:8733", "address to listen on; must be loopback");
  fs.Duration("quiet", &quiet, std::chrono::seconds(2), "how long files must be unchanged before a set is settled");
  fs.Duration("interval", &interval, std::chrono::seconds(3), "how often to rescan");
  fs.Bool("redact", &redact, true,
          "redact personal data on screen and in downloads; -redact=false shows real customer data");
  fs.Bool("open", &open, true, "open the panel in a browser");
  fs.String("upload-to", &uploadTo, "", "shown on the page, so an operator can see where output goes");
  if (auto st = fs.Parse(args, env.err); !st) return st;
  if (fs.Args().size() > 1) return base::Fail("at most one directory");
  if (auto st = checkQuiet(quiet); !st) return st;

  // The interrupt is watched before anything starts a thread of its own,
  // so that every later thread leaves the signal to the watch. One lock
  // keeps whole the lines that it and the browser task write.
  std::mutex outMu;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  platform::SignalWatch signals([&env, &outMu, cancel = cancel](platform::Signal) {
    {
      std::lock_guard lock(outMu);
      env.out << "\nstopping.\n" << std::flush;
    }
    cancel();
  });

  // The folder is only repaired here; whether it exists is for the panel to
  // say when it starts watching, where the page shows the reason.
  std::string folder;
  if (!fs.Args().empty()) {
    discover::Normalized n = discover::Normalize(fs.Args()[0]);
    if (!n.Note.empty()) env.err << "note: " << n.Note << "\n";
    folder = n.Dir;
  } else {
    folder = web::LoadSettings().Dir;
  }

  auto made = ems::NewRedactor(redact);
  if (!made) return base::Fail(made.error());
  std::shared_ptr<ems::Redactor> redactor = std::move(*made);

  const std::string version(base::BuildVersion());
  auto srv = web::New({
      .Addr = addr,
      .Folder = folder,
      .Version = version,
      .Quiet = quiet,
      .Interval = interval,
      .UploadTo = uploadTo,
      .Redactor = redactor,
      .Commit = std::string(base::BuildCommit()),
  });
  if (!srv) return base::Fail(srv.error());
  web::Server& panel = **srv;

  auto setup = web::NewSetup(configDir, version, config::DefaultBackendURL());
  if (!setup) {
    env.err << "warning: setup unavailable: " << setup.error().Message() << "\n";
  } else {
    std::shared_ptr<web::Setup> s = std::move(*setup);
    panel.AttachSetup(s);
    if (s->Connected()) env.out << "this PC is connected; the panel will not ask for a sign-in\n";
  }

  std::string address = "http://" + panel.Listener() + "/";
  env.out << "ostrel panel: " << address << "\n";
  // The panel watches the folder only once it checks out; one that does not
  // is not said to be watched (the page shows why, and nothing remembers it).
  if (folder.empty())
    env.out << "no directory selected yet -- choose one in the panel\n";
  else if (auto resolved = discover::Resolve(folder); !resolved)
    env.out << "not watching " << folder << ": " << resolved.error().Message() << " -- choose a folder in the panel\n";
  else
    env.out << "watching " << folder << " (read-only)\n";
  if (!redact) env.out << "WARNING: -redact=false -- the panel and its downloads will show real customer data\n";
  env.out << "press ctrl-c to stop\n";

  std::thread opener;
  if (open) {
    env.out << "opening in " << shell::Describe() << "\n";
    opener = std::thread([&env, &outMu, address] {
      if (auto st = shell::Open(address); !st) {
        std::lock_guard lock(outMu);
        env.err << "could not open the panel: " << st.error().Message() << "\n";
      }
    });
  }
  env.out << std::flush;

  base::Outcome served = panel.Run(ctx, interval);
  cancel();
  if (opener.joinable()) opener.join();
  return served;
}

}  // namespace ostrel
