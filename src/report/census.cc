// Section 1: what lies in the folder and how it groups into sets.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/path.h"
#include "base/text.h"
#include "ems/file_name.h"
#include "platform/filesystem.h"
#include "report/sections.h"

namespace report {
namespace {

// Cap on how many set-less EMS file names writeCounts lists; beyond it only the remainder is
// counted, so 15 such files show 12 names and "... and 3 more".
constexpr size_t kOutsideShown = 12;

// Tallies of one directory listing: files counts every non-directory entry, split into recognised
// (the name parses as an EMS file name) and other, and envelopes is the part of recognised whose
// kind is ENV.
struct census {
  int files = 0, recognised = 0, envelopes = 0, other = 0;
  std::vector<std::string> outside;  // recognised, but in no set
};

census count(const std::vector<platform::DirEntry>& entries, const std::vector<ems::Set>& sets) {
  // Set membership is kept as upper-cased base names, so a set file stored with a path or in
  // another case still matches its directory entry.
  std::set<std::string> inSets;
  for (const auto& s : sets)
    for (const auto& f : s.Files) inSets.insert(base::ToUpper(base::filepath::Base(f.Path)));
  census c;
  for (const auto& e : entries) {
    if (e.stat.IsDir()) continue;
    ++c.files;
    auto name = ems::ParseFileName(e.name);
    if (!name) {
      ++c.other;
      continue;
    }
    ++c.recognised;
    if (name->Kind == "ENV") ++c.envelopes;
    // A recognised file whose upper-cased name appears in no set's file list counts as outside.
    if (!inSets.contains(base::ToUpper(e.name))) c.outside.push_back(e.name);
  }
  // Sorting makes the listing, and which names fall within the cap, independent of directory
  // order.
  std::sort(c.outside.begin(), c.outside.end());
  return c;
}

void writeCounts(std::ostream& out, const census& c, size_t sets) {
  out << fmt::format("\n  {} file(s) in the directory\n", c.files);
  out << fmt::format("  {} recognised as EMS files, forming {} transaction set(s)\n", c.recognised, sets);
  out << fmt::format("  {} envelope(s) (.ENV) -- one per estimate\n", c.envelopes);
  if (c.other > 0) out << fmt::format("  {} other file(s), ignored\n", c.other);
  if (!c.outside.empty()) {
    out << fmt::format("\n  {} EMS file(s) belong to no transaction set:\n", c.outside.size());
    for (size_t i = 0; i < c.outside.size() && i < kOutsideShown; ++i) out << "    " << c.outside[i] << "\n";
    if (c.outside.size() > kOutsideShown) out << fmt::format("    ... and {} more\n", c.outside.size() - kOutsideShown);
  }
  // Fewer sets than envelopes means some envelope yielded no set: 3 envelopes and 2 sets prints
  // the note.
  if (sets < static_cast<size_t>(c.envelopes)) {
    out << fmt::format("\n  NOTE: {} envelope(s) but only {} set(s). Every envelope should\n", c.envelopes, sets);
    out << "  produce a set, so some files could not be grouped. Send this report.\n";
  }
  if (c.envelopes == 1)
    out << "\n  One envelope means one estimate is present. If you exported more\n"
           "  than one, the estimating system is reusing the same file names and\n"
           "  each export is overwriting the last -- compare the written times\n"
           "  below against when you exported. Drain the directory between\n"
           "  exports, or export to separate folders, to keep them apart.\n";
}

// The set's one line, when its files were written, and what the scanner
// said about it.
void writeSet(std::ostream& out, const ems::Set& s) {
  out << "  " << s.Describe() << "\n";
  // Only files with a nonzero ModTime count; the first one seeds both oldest and newest, so
  // neither is compared while still unset.
  int known = 0;
  ems::Time oldest, newest;
  for (const auto& f : s.Files) {
    if (f.ModTime.IsZero()) continue;
    if (known == 0 || f.ModTime < oldest) oldest = f.ModTime;
    if (known == 0 || f.ModTime > newest) newest = f.ModTime;
    ++known;
  }
  if (known > 0) {
    out << fmt::format("      {} file(s), written {}", known, localTime(oldest, "2006-01-02 15:04:05"));
    base::Duration span = newest.Sub(oldest);
    // Spans under half a second show a single time; longer spans are rounded to whole seconds, so
    // 2.4 s prints as 2 s.
    if (span >= std::chrono::milliseconds(500))
      out << fmt::format(" to {} (over {})", localTime(newest, "15:04:05"),
                         base::FormatDuration(base::RoundDuration(span, std::chrono::seconds(1))));
    out << "\n";
  }
  for (const auto& r : s.Reasons) out << "      - " << r << "\n";
  for (const auto& w : s.Warnings) out << "      ! " << w << "\n";
}

}  // namespace

void writeCensus(std::ostream& out, const Options& o, const std::string& absDir) {
  // A listing failure is reported inline and the census goes on, since o.Sets was built beforehand
  // and each set is still written.
  auto entries = platform::RealFileSystem().ListDir(o.Directory);
  if (!entries) {
    out << fmt::format("\nCould not list the directory: {}\n", entries.error().Message());
  } else {
    writeCounts(out, count(*entries, o.Sets), o.Sets.size());
  }
  // With no sets the section ends after the configuration hint, and writeSet is never reached.
  if (o.Sets.empty()) {
    out << fmt::format("\nNo EMS transaction sets found in {}.\n\n", absDir);
    out << "If this is a live CCC ONE store, check Configure > Machine Settings:\n"
           "  - File Export points at this directory, and\n"
           "  - EMS Extract Preferences has the auto-create boxes ticked.\n"
           "With those unticked CCC writes nothing at all, which looks identical\n"
           "to a quiet week.\n";
    return;
  }
  out << "\n";
  for (const auto& s : o.Sets) writeSet(out, s);
}

}  // namespace report
