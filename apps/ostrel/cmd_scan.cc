// scan and watch: what the readiness gate makes of an export folder, once
// or continuously, without reading, converting or sending anything.
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include <fmt/format.h>

#include "agent/watch_dir.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/flag.h"
#include "base/tick_grid.h"
#include "commands.h"
#include "ems/scanner.h"
#include "inspect.h"
#include "platform/signals.h"

namespace ostrel {
namespace {

// Options that scan and watch share: add registers them on the command's flag set, and startScan
// copies quiet and open-check into the scanner.
struct scannerFlags {
  base::Duration quiet;
  bool openCheck = true;
  bool verbose = false;

  void add(base::FlagSet& fs) {
    fs.Duration("quiet", &quiet, std::chrono::seconds(2),
                "how long every file must be unchanged before a set counts as settled");
    fs.Bool("open-check", &openCheck, true,
            "verify each file can be opened; on Windows a file the writer still holds will fail");
    fs.Bool("v", &verbose, false, "list each file in the set");
  }
};

// Common start of both commands: the folder checked and a scanner made.
base::Result<ems::Scanner> startScan(base::FlagSet& fs, const scannerFlags& f, Env& env) {
  // The quiet check comes before watchDir, so a bad -quiet fails before the folder is looked at.
  if (fs.Args().size() != 1) return base::Fail("need exactly one directory");
  if (auto st = checkQuiet(f.quiet); !st) return base::Fail(st.error());
  auto dir = agent::watchDir(fs.Args()[0], env.err);
  if (!dir) return base::Fail(dir.error());
  ems::Scanner s = ems::NewScanner(*dir);
  s.Quiet = f.quiet;
  s.OpenCheck = f.openCheck;
  return s;
}

}  // namespace

// Reasons and warnings always print; the per-file lines print only with -v.
void printDetail(const ems::Set& s, bool verbose, std::ostream& out) {
  for (const auto& r : s.Reasons) out << "    - " << r << "\n";
  for (const auto& w : s.Warnings) out << "    ! " << w << "\n";
  if (!verbose) return;
  for (const auto& f : s.Files) {
    // A file with MemoFor set is labelled with it, so kind X with MemoFor Y prints as X(Y).
    std::string kind = f.MemoFor.empty() ? f.Kind : f.Kind + "(" + f.MemoFor + ")";
    // Kind is left-padded to 10 columns and the size right-aligned in 8; the time is local, to the
    // millisecond.
    out << fmt::format("      {:<10} {:>8} bytes  {}\n", kind, f.Size, f.ModTime.Local().Format("15:04:05.000"));
  }
}

void printSets(const std::vector<ems::Set>& sets, bool verbose, std::ostream& out) {
  if (sets.empty()) {
    out << "no EMS transaction sets found.\n";
    return;
  }
  size_t ready = 0;
  for (const auto& s : sets) {
    out << s.Describe() << "\n";
    printDetail(s, verbose, out);
    if (s.Ready()) ++ready;
  }
  out << fmt::format("\n{} set(s), {} ready\n", sets.size(), ready);
}

base::Outcome cmdScan(const std::vector<std::string>& args, Env& env) {
  base::FlagSet fs("scan");
  scannerFlags f;
  f.add(fs);
  bool settle = false;
  fs.Bool("settle", &settle, false, "take a second look after -quiet, so a single run can report readiness");
  if (auto st = fs.Parse(args, env.err); !st) return st;
  auto scanner = startScan(fs, f, env);
  if (!scanner) return base::Fail(scanner.error());
  // Without -settle only one scan is made, which is why a note about a second observation follows
  // the listing.
  auto sets = settle ? settlingScan(*scanner) : scanner->Scan();
  if (!sets) return base::Fail(sets.error());
  printSets(*sets, f.verbose, env.out);
  // When nothing was found there is no readiness to speak of, so the note is left out.
  if (!settle && !sets->empty()) env.out << "\nnote: readiness needs two observations; re-run, or pass -settle.\n";
  return {};
}

// last maps each stem to the state last printed for it, so only new sets, changed states and
// vanished sets produce lines.
void watchLoop(ems::Scanner& scanner, Env& env, bool verbose, const std::function<bool()>& waitNext) {
  std::map<std::string, ems::State> last;
  do {
    auto sets = scanner.Scan();
    if (!sets) {
      env.err << "scan: " << sets.error().Message() << "\n";
      // In a do-while, continue still evaluates waitNext, so a failed scan waits for the next tick
      // instead of rescanning at once.
      continue;
    }
    std::set<std::string> present;
    for (const auto& s : *sets) {
      present.insert(s.Stem);
      auto it = last.find(s.Stem);
      if (it != last.end() && it->second == s.State) continue;
      env.out << ems::systemNow().Local().Format("15:04:05") << "  " << s.Describe() << "\n";
      printDetail(s, verbose, env.out);
      last[s.Stem] = s.State;
    }
    // Stems seen before but absent now are reported gone and forgotten, so a set that comes back
    // is printed again as new.
    for (auto it = last.begin(); it != last.end();) {
      if (present.contains(it->first)) {
        ++it;
        continue;
      }
      env.out << fmt::format("{}  {:<10} gone\n", ems::systemNow().Local().Format("15:04:05"), it->first);
      it = last.erase(it);
    }
    // Flushing each pass makes it show at once even when output goes to a pipe.
    env.out.flush();
  } while (!waitNext());
}

std::function<bool()> watchTicks(base::Clock& clock, base::Duration interval, const base::Context& stop) {
  // The tick grid is held in a shared pointer, so every copy of the returned function counts from
  // this same origin; clock is captured by reference and must outlive it.
  auto ticks = std::make_shared<base::TickGrid>(clock.Monotonic(), interval);
  return [&clock, ticks, stop] { return stop.Wait(clock, ticks->Take(clock.Monotonic())); };
}

base::Outcome cmdWatch(const std::vector<std::string>& args, Env& env) {
  base::FlagSet fs("watch");
  scannerFlags f;
  f.add(fs);
  base::Duration interval;
  fs.Duration("interval", &interval, std::chrono::seconds(1), "how often to scan");
  if (auto st = fs.Parse(args, env.err); !st) return st;
  // Without a pause between scans the watch would read the share nonstop.
  if (interval <= base::Duration::zero())
    return base::Fail("-interval must be longer than zero, not " + base::FormatDuration(interval));
  auto scanner = startScan(fs, f, env);
  if (!scanner) return base::Fail(scanner.error());
  env.out << "watching " << scanner->Dir << " every " << base::FormatDuration(interval) << " (ctrl-c to stop)\n\n";

  auto [stop, cancel] = base::WithCancel(base::Context::Background());
  // The signal only cancels stop; the loop ends when the pending wait in waitNext sees it and
  // returns true.
  platform::SignalWatch signals([cancel = cancel](platform::Signal) { cancel(); });
  watchLoop(*scanner, env, f.verbose, watchTicks(base::RealClock(), interval, stop));
  env.out << "\nstopped.\n";
  return {};
}

}  // namespace ostrel
