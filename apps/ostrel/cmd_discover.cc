// discover: where on this machine the estimating system writes its EMS
// exports, and how to install against the most likely folder.
#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "base/context.h"
#include "base/flag.h"
#include "base/text.h"
#include "commands.h"
#include "discover/candidate.h"
#include "discover/registry_hint.h"
#include "ems/kind.h"
#include "inspect.h"

namespace ostrel {
namespace {

// How to search further after a search that its time limit cut short.
void printFurther(std::ostream& out, base::Duration limit) {
  out << fmt::format("The search stopped at its time limit of {} before it had looked everywhere.\n",
                     base::FormatDuration(limit))
      << "Search further with a longer limit (-timeout 10m), or name the folders to search with -roots.\n\n";
}

void printAdvice(std::ostream& out, bool cutShort, base::Duration limit) {
  if (cutShort) {
    out << "No EMS export directory found in the part searched.\n\n";
    printFurther(out, limit);
    out << "If a whole search finds nothing, that usually means one of:\n";
  } else {
    out << "No EMS export directory found.\n"
           "\n"
           "That usually means one of:\n";
  }
  out << "  - the directory is a UNC path this machine has not mapped;\n"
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
  // Each quote is matched as a byte sequence starting at position i, so the typographic ones,
  // which are several UTF-8 bytes long, are matched whole. A matched quote is appended here and
  // then again by the copy below, which doubles it: O'Brien becomes 'O''Brien'.
  static const std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    // Any byte that starts no quote is copied alone, so other multi-byte characters pass through
    // unchanged, one byte per turn.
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

// With all set, every found directory is kept; otherwise only the likely ones. The search's order
// is kept, so picked.front() is the first kept directory that the search reported.
void printSearch(const searchShown& s, std::ostream& out) {
  std::vector<const discover::Candidate*> picked;
  for (const auto& c : s.found)
    if (s.all || c.Likely()) picked.push_back(&c);
  if (picked.empty()) {
    printAdvice(out, s.cutShort, s.limit);
    return;
  }
  // Without all, every picked directory is likely, so this equals picked.size().
  const size_t likely = std::count_if(picked.begin(), picked.end(), [](const auto* c) { return c->Likely(); });
  // This gives "directory" for one and "directories" for any other count.
  const char* plural = picked.size() == 1 ? "y" : "ies";
  if (s.all)
    out << fmt::format("Found {} director{} holding EMS files, {} of them likely export directories:\n\n",
                       picked.size(), plural, likely);
  else
    out << fmt::format("Found {} likely export director{}:\n\n", picked.size(), plural);
  for (const auto* c : picked) {
    out << "  " << c->Dir << "\n";
    out << fmt::format("     {} envelope(s), {} EMS file(s): {}\n", c->Envelopes, c->Files, ems::joinKinds(c->Kinds));
    // A zero Newest means no file date is known, so the age line is left out.
    if (!c->Newest.IsZero()) {
      // The age is rounded to the minute. It is negative when the newest file is dated after this
      // PC's clock: a file dated 5 minutes ahead gives -5m, which is printed negated as an amount
      // ahead.
      base::Duration ago = base::RoundDuration(s.now.Sub(c->Newest), std::chrono::minutes(1));
      const std::string when = c->Newest.Local().Format("2006-01-02 15:04");
      if (ago < base::Duration::zero())
        out << fmt::format("     most recent file dated {} ahead of this PC's clock ({})\n",
                           base::FormatDuration(-ago), when);
      else
        out << fmt::format("     most recent file {} ago ({})\n", base::FormatDuration(ago), when);
    }
    // A directory is still listed here with zero envelopes when all is set.
    if (c->Envelopes == 0) out << "     no .ENV present, so this may be an inbound directory\n";
    out << "\n";
  }
  // The three endings share the install line that follows, and each of them names picked.front().
  if (s.cutShort) {
    printFurther(out, s.limit);
    // A partial search cannot tell which folder is the most likely one.
    out << "To install against the first of the folders found so far:\n";
  } else if (likely == 0) {
    // This branch can only follow a search run with all: without it, picked is not empty and holds
    // only likely directories, so likely is at least one.
    out << "None holds an envelope (.ENV). To install against the first one anyway:\n";
  } else {
    out << "To install against the most likely one:\n";
  }
  out << "\n  .\\Install-Ostrel.ps1 -EmsPath " << powerShellQuoted(picked.front()->Dir) << "\n\n";
  out << "Or open the panel and pick it there:\n";
  out << "\n  ostrel ui\n\n";
  out << "Confirm it in CCC ONE: Configure > Machine Settings > File Export.\n";
}

// The flags are parsed first, then the roots are settled and announced, and the search runs.
// Registry hints are printed next, and the results come last.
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

  // Because empty parts are dropped, an empty or comma-only -roots gives no roots and falls back
  // to the machine's defaults.
  std::vector<std::string> roots = base::SplitTrimmed(rootsText, ',');
  if (roots.empty()) roots = discover::DefaultRoots();
  // The default roots can be empty too, and then nothing is searched.
  if (roots.empty()) return base::Fail("no directories to search; pass -roots");
  std::string joined;
  for (const auto& r : roots) joined += (joined.empty() ? "" : ", ") + r;
  env.out << fmt::format("searching {} (depth {}, giving up after {})\n\n", joined, depth,
                         base::FormatDuration(timeout));
  // The flush makes the heading appear before a search that may run for minutes.
  env.out.flush();

  bool cutShort = false;
  auto found = discover::Search(base::Context::Background(), roots, depth, timeout, &cutShort);
  // The limit named in the advice is the timeout when it is positive, and otherwise the flag's
  // default of two minutes: -timeout 0 is reported as a limit of 2m.
  const base::Duration limit = timeout > base::Duration::zero() ? timeout : std::chrono::minutes(2);
  // Registry hints are printed whether or not the search found anything, and before its results.
  auto hints = discover::RegistryHint();
  if (!hints.empty()) {
    env.out << "CCC registry entries mentioning EMS (verify these in CCC ONE):\n";
    for (const auto& h : hints) env.out << "     " << h << "\n";
    env.out << "\n";
  }
  // The time is taken after the search, so file ages are measured from when the listing is
  // printed.
  printSearch({.found = std::move(found), .all = all, .cutShort = cutShort, .limit = limit, .now = ems::systemNow()},
              env.out);
  return {};
}

}  // namespace ostrel
