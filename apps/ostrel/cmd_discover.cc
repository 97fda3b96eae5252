// discover: where on this machine the estimating system writes its EMS
// exports, and how to install against the most likely folder.
#include <ostream>

#include <fmt/format.h>

#include "base/context.h"
#include "base/flag.h"
#include "base/text.h"
#include "commands.h"
#include "discover/candidate.h"
#include "discover/registry_hint.h"
#include "ems/kind.h"

namespace ostrel {
namespace {

void printAdvice(std::ostream& out) {
  out << "No EMS export directory found.\n"
         "\n"
         "That usually means one of:\n"
         "  - the directory is a UNC path this machine has not mapped;\n"
         "    pass it directly, e.g. -roots '\\\\fileserver\\CCC'\n"
         "  - CCC ONE has never written an extract. Check\n"
         "    Configure > Machine Settings > EMS Extract Preferences;\n"
         "  - the path is outside the roots searched. The exact value is in\n"
         "    Configure > Machine Settings > File Export.\n";
}

// text as one single-quoted PowerShell word, so that a folder named
// "O'Brien Collision" pastes as one argument and no name becomes a command.
// PowerShell reads the typographic single quotes as quotes too; each quote
// is doubled.
std::string powerShellQuoted(std::string_view text) {
  static const std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    for (std::string_view q : kQuotes)
      if (text.substr(i).starts_with(q)) {
        out += q;
        n = q.size();
        break;
      }
    out += text.substr(i, n);
    i += n;
  }
  return out + "'";
}

}  // namespace

base::Outcome cmdDiscover(const std::vector<std::string>& args, Env& env) {
  base::FlagSet fs("discover");
  std::string rootsText;
  int depth = 6;
  bool all = false;
  base::Duration timeout;
  fs.String("roots", &rootsText, "", "comma-separated directories to search; default is every drive on this machine");
  fs.Int("depth", &depth, 6, "how deep to search below each root");
  fs.Bool("all", &all, false, "also list directories holding EMS files with no envelope");
  fs.Duration("timeout", &timeout, std::chrono::minutes(2), "give up searching after this long");
  if (auto st = fs.Parse(args, env.err); !st) return st;

  std::vector<std::string> roots = base::SplitTrimmed(rootsText, ',');
  if (roots.empty()) roots = discover::DefaultRoots();
  if (roots.empty()) return base::Fail("no directories to search; pass -roots");
  std::string joined;
  for (const auto& r : roots) joined += (joined.empty() ? "" : ", ") + r;
  env.out << fmt::format("searching {} (depth {}, giving up after {})\n\n", joined, depth,
                         base::FormatDuration(timeout));
  env.out.flush();

  auto found = discover::Search(base::Context::Background(), roots, depth, timeout);
  auto hints = discover::RegistryHint();
  if (!hints.empty()) {
    env.out << "CCC registry entries mentioning EMS (verify these in CCC ONE):\n";
    for (const auto& h : hints) env.out << "     " << h << "\n";
    env.out << "\n";
  }
  std::vector<const discover::Candidate*> picked;
  for (const auto& c : found)
    if (all || c.Likely()) picked.push_back(&c);
  if (picked.empty()) {
    printAdvice(env.out);
    return {};
  }
  env.out << fmt::format("Found {} likely export director{}:\n\n", picked.size(), picked.size() == 1 ? "y" : "ies");
  const ems::Time now = ems::systemNow();
  for (const auto* c : picked) {
    env.out << "  " << c->Dir << "\n";
    env.out << fmt::format("     {} envelope(s), {} EMS file(s): {}\n", c->Envelopes, c->Files, ems::joinKinds(c->Kinds));
    if (!c->Newest.IsZero()) {
      base::Duration ago = base::RoundDuration(now.Sub(c->Newest), std::chrono::minutes(1));
      env.out << fmt::format("     most recent file {} ago ({})\n", base::FormatDuration(ago),
                             c->Newest.Local().Format("2006-01-02 15:04"));
    }
    if (c->Envelopes == 0) env.out << "     no .ENV present, so this may be an inbound directory\n";
    env.out << "\n";
  }
  env.out << "To install against the most likely one:\n";
  env.out << "\n  .\\Install-Ostrel.ps1 -EmsPath " << powerShellQuoted(picked.front()->Dir) << "\n\n";
  env.out << "Or open the panel and pick it there:\n";
  env.out << "\n  ostrel ui\n\n";
  env.out << "Confirm it in CCC ONE: Configure > Machine Settings > File Export.\n";
  return {};
}

}  // namespace ostrel
