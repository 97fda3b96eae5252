// run: the agent service itself, under the service manager or in a console.
#include "agent/reopen_windows.h"
#include "agent/run_agent.h"
#include "base/flag.h"
#include "commands.h"
#include "inspect.h"
#include "platform/service_manager.h"
#include "platform/sessions.h"
#include "platform/signals.h"
#include "winsvc/winsvc.h"

namespace ostrel {

base::Outcome cmdRun(const std::vector<std::string>& args, Env& env) {
  base::FlagSet fs("run");
  agent::runOptions o;
  fs.String("out-dir", &o.outDir, "", "also write each document here");
  fs.String("state", &o.statePath, "", "journal file; defaults beside the output, else the config directory");
  fs.Duration("quiet", &o.quiet, std::chrono::seconds(2), "how long files must be unchanged before a set is settled");
  fs.Duration("interval", &o.interval, std::chrono::seconds(15), "how often to scan");
  fs.Duration("keep", &o.keep, std::chrono::hours(720), "how long to remember finished transactions");
  fs.Bool("once", &o.once, false, "make one pass and exit, rather than looping");
  fs.Bool("html", &o.html, true, "also produce the printable rendering");
  fs.String("bms-version", &o.bmsVersion, "6.9.0", "BMS version to declare");
  fs.String("partner-key", &o.partnerKey, "", "our own GUID, for /PartnerKey");
  fs.String("provider-name", &o.providerName, "", "service provider name, for /SvcProviderName");
  fs.String("config-dir", &o.configDir, config::DefaultDir(), "where configuration and credentials live");
  agent::addUploadFlags(fs, &o.uf);
  if (auto st = fs.Parse(args, env.err); !st) return st;
  if (auto st = checkQuiet(o.quiet); !st) return st;
  o.args = fs.Args();
  o.intervalNotGiven = !fs.Given("interval");
  o.quietGiven = fs.Given("quiet");
  o.keepGiven = fs.Given("keep");
  if (platform::ServiceReopensWindows())
    o.reopen = [&env](const base::Context& ctx) { agent::reopenWindows(ctx, env.out, env.err); };
  // The error goes into the log with everything printed before it.
  o.fatal = [&env](const base::Error& e) { env.err << FailureLine("run", e); };

  // The console's interrupt and terminate stop the run. The watch is made
  // before the run starts any thread, so that every thread leaves those
  // notifications to it. Under the service manager its stop requests (on
  // Linux, the terminate signal itself) take the service's own stop path,
  // which reports the stop at once, so there is no console watch.
  std::optional<platform::SignalWatch> watch;
  auto [stopCtx, stop] = base::WithCancel(base::Context::Background());
  auto service = platform::SystemServiceManager().IsService();
  if (!o.once && service && !*service) {
    watch.emplace([&env, stop = stop](platform::Signal) {
      env.out << "\nstopping.\n";
      stop();
    });
    o.consoleStop = stopCtx;
  }
  return winsvc::Run("Ostrel", [&](base::Context ctx) {
    // A stop the service manager asks is written as a console stop is, so
    // that the service's log shows when and that it stopped.
    std::function<bool()> unlink;
    if (!o.once && service && *service) unlink = ctx.AfterFunc([&env] { env.out << "\nstopping.\n"; });
    base::Outcome st = agent::runAgent(ctx, o, env.out, env.err);
    if (unlink) unlink();
    return st;
  });
}

}  // namespace ostrel
