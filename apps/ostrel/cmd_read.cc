// read: every ready set of an export folder read the way the service reads
// it, with identifiers, content hash and integrity findings; nothing is
// converted or sent.
#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "agent/watch_dir.h"
#include "base/flag.h"
#include "commands.h"
#include "ems/transaction.h"
#include "inspect.h"

namespace ostrel {
namespace {

// Labels are right-aligned to seven characters, so the columns line up. Any severity other than
// error or warn is shown as info.
std::string severityLabel(const std::string& s) {
  if (s == ems::kError) return "  ERROR";
  if (s == ems::kWarn) return "   warn";
  return "   info";
}

}  // namespace

// A heading is printed first, then identifiers, the content hash and, if verbose, one line per
// table kind present. The findings follow, sorted and filtered.
void printTransaction(const ems::Transaction& tx, bool verbose, bool withInfo, std::ostream& out) {
  out << "\n" << tx.Describe() << "\n";
  // The id line appears when either the unique file ID or the estimate file is set; the repair
  // order may then print empty.
  if (!tx.UniqueFileID.empty() || !tx.EstimateFile.empty())
    out << fmt::format("    id: unq={} est={} ro={}\n", tx.UniqueFileID, tx.EstimateFile, tx.RepairOrder);
  out << "    hash: " << tx.ContentHash << "\n";
  if (verbose) {
    // Kinds follow the order of TableKinds, and kinds the set lacks are skipped.
    for (const auto& kind : ems::TableKinds()) {
      auto it = tx.Files.find(kind);
      if (it == tx.Files.end()) continue;
      const ems::File& f = it->second;
      out << fmt::format("      {:<4} {:>3} record(s)  {:>3} field(s){}\n", kind, f.Records.size(), f.Fields.size(),
                         f.MemoErr ? "  [memos unavailable]" : "");
    }
  }
  std::vector<ems::Issue> issues = ems::SortedIssues(tx.Issues);
  bool printed = false;
  for (const auto& i : issues) {
    // Info findings are shown only with withInfo, so a set that has only info findings prints "no
    // findings" without it.
    if (i.Severity == ems::kInfo && !withInfo) continue;
    std::string where = i.Field.empty() ? i.Kind : i.Kind + "." + i.Field;
    out << fmt::format("  {}  {:<16} {}\n", severityLabel(i.Severity), where, i.Message);
    printed = true;
  }
  if (!printed) out << "        no findings\n";
  // The checks never stop a conversion: the service sends such a set as it
  // is, and says in its log how many errors it carries.
  if (tx.HasErrors()) out << "        -> has errors; the service converts and sends it all the same\n";
}

// Each set the scan returns is either skipped, failed or read, and each outcome is counted.
base::Outcome cmdRead(const std::vector<std::string>& args, Env& env) {
  base::FlagSet fs("read");
  base::Duration quiet;
  bool force = false, verbose = false, info = false;
  fs.Duration("quiet", &quiet, std::chrono::seconds(2), "how long files must be unchanged before a set is settled");
  fs.Bool("force", &force, false,
          "read sets the readiness gate rejected (inspection only; may read a half-written file)");
  fs.Bool("v", &verbose, false, "list every file and its record count");
  fs.Bool("info", &info, false, "include informational findings, not just warnings and errors");
  if (auto st = fs.Parse(args, env.err); !st) return st;
  if (fs.Args().size() != 1) return base::Fail("need exactly one directory");
  // The quiet period is checked before the folder is resolved or scanned.
  if (auto st = checkQuiet(quiet); !st) return st;
  auto dir = agent::watchDir(fs.Args()[0], env.err);
  if (!dir) return base::Fail(dir.error());

  ems::Scanner scanner = ems::NewScanner(*dir);
  scanner.Quiet = quiet;
  auto sets = settlingScan(scanner);
  if (!sets) return base::Fail(sets.error());
  if (sets->empty()) {
    env.out << "no EMS transaction sets found.\n";
    return {};
  }
  int read = 0, failed = 0, skipped = 0;
  for (const auto& s : *sets) {
    // -force also reads sets that are not ready; their state is printed only when they are
    // skipped.
    if (!s.Ready() && !force) {
      env.out << fmt::format("{:<10} skipped ({})\n", s.Stem, s.State);
      ++skipped;
      continue;
    }
    // The second argument is the opposite of -force.
    auto tx = ems::Read(s, !force);
    // A set that fails is counted and the loop goes on to the next one.
    if (!tx) {
      env.out << fmt::format("{:<10} FAILED: {}\n", s.Stem, tx.error().Message());
      ++failed;
      continue;
    }
    printTransaction(*tx, verbose, info, env.out);
    ++read;
  }
  env.out << fmt::format("\n{} read, {} failed, {} skipped\n", read, failed, skipped);
  // The command succeeds whatever the counts are, including when some sets failed.
  return {};
}

}  // namespace ostrel
