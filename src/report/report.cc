#include "report/report.h"

#include <set>
#include <sstream>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/gotime.h"
#include "base/path.h"
#include "platform/host.h"
#include "platform/target.h"
#include "report/sections.h"

namespace report {
namespace {

bool masking(const ems::Redactor* r) { return r && r->Enabled(); }

// unjudged: the columns section 3 showed as written with nothing to tell
// whether they hold personal data.
void writeHeader(std::ostream& out, const Options& o, const std::string& absDir, const std::set<std::string>& unjudged) {
  int64_t now = o.Now ? o.Now() : base::RealClock().NowUnixNanos();
  auto host = platform::HostName();
  out << "ostrel report\n";
  out << fmt::format("generated  {}\n", base::Time::FromUnixNano(now).Local().FormatRFC3339());
  out << fmt::format("agent      {} ({}) {}/{}\n", o.Version, o.Commit, platform::TargetOS(), platform::TargetArch());
  out << fmt::format("host       {}\n", host ? *host : "");
  out << fmt::format("directory  {}\n", absDir);
  // The dictionary is the layout one estimating system was seen to write,
  // under the standard's field names: it is not the standard itself.
  out << fmt::format("layout     the EMS layout in use ({} field names), {} fields across {} files\n",
                     o.Dictionary->Standard, o.Dictionary->FieldCount(), o.Dictionary->Files.size());
  if (masking(o.Redactor)) {
    out << "redaction  ON. Names, addresses, phones, emails, VINs, plates,\n"
           "           claim and policy numbers and all memo text are replaced with\n"
           "           per-run tokens. The same value yields the same token within\n"
           "           this report and nothing across reports.\n";
    // The promise above holds for the columns the EMS layout declares; for
    // a vendor's own columns it holds as far as their names and values tell.
    if (!unjudged.empty())
      out << "           Columns the EMS layout in use does not declare are judged\n"
             "           by their names and values; section 4 names those shown\n"
             "           as written.\n";
  } else {
    out << "redaction  OFF -- THIS REPORT CONTAINS REAL CUSTOMER DATA\n";
  }
  out << "\nThis report is read-only. The agent does not modify, move or delete\n"
         "anything in the directory above.\n";
}

bool included(const ems::Set& s, const Options& o) { return o.Force || s.Ready(); }

void writeFindings(std::ostream& out, const Options& o, std::set<std::string>* unjudged) {
  rule(out, "3. Integrity findings");
  int read = 0, failed = 0, skipped = 0;
  for (const auto& s : o.Sets) {
    if (!included(s, o)) {
      ++skipped;
      continue;
    }
    auto tx = ems::Read(s, !o.Force);
    if (!tx) {
      out << fmt::format("\n-- {} -- FAILED TO READ: {}\n", s.Stem, tx.error().Message());
      ++failed;
      continue;
    }
    ++read;
    out << fmt::format("\n-- {} --\n", s.Stem);
    out << fmt::format("   content hash {}\n", tx->ContentHash);
    reportIssues(out, *tx, o.Redactor);
    if (o.Samples > 0) reportSamples(out, *tx, o.Redactor, o.Samples, unjudged);
  }
  if (read > 0) return;
  // A set that passed the gate and failed to read did pass it.
  if (failed == 0)
    out << "\nNo set passed the readiness gate, so nothing was read.\n";
  else if (skipped == 0)
    out << "\nNo set could be read; the failures are named above.\n";
  else
    out << fmt::format("\nNo set could be read; the failures are named above, and {} set(s) did not\n"
                       "pass the readiness gate.\n",
                       skipped);
  if (skipped > 0) out << "Re-run once the export has finished, or pass -force to read anyway.\n";
}

void writeBody(std::ostream& out, const Options& o, const std::string& absDir, std::set<std::string>* unjudged) {
  rule(out, "1. What is in the directory");
  writeCensus(out, o, absDir);
  if (o.Sets.empty()) return;

  rule(out, "2. Schema: what was written vs what the EMS layout in use declares");
  out << "\nDivergence here is expected and is not an error. The EMS layout in use\n"
         "is the one an estimating system was seen to write: other systems and\n"
         "other EMS versions leave some of its fields out, vendors add columns of\n"
         "their own, and widths drift. Each difference is named so the mapping\n"
         "work can account for it.\n";
  for (const auto& s : o.Sets)
    if (included(s, o)) reportSchema(out, s, *o.Dictionary);

  writeFindings(out, o, unjudged);

  rule(out, "4. What to send back");
  out << "\nThis file is the whole thing. Section 2 is the part that matters most:\n"
         "it says what this vendor actually writes, which the EMS layout in use\n"
         "alone cannot tell us.\n";
  if (!masking(o.Redactor)) return;
  // Said only when every value shown went through the classification.
  if (unjudged->empty()) {
    out << "\nPersonal data is redacted, so this is safe to send as it stands.\n";
    return;
  }
  std::string names;
  for (const auto& n : *unjudged) names += (names.empty() ? "" : ", ") + n;
  out << fmt::format("\nPersonal data is redacted, except in columns the EMS layout in use does\n"
                     "not declare whose names and values do not tell what they hold, shown as\n"
                     "written: {}. Check those before you send this.\n",
                     names);
}

}  // namespace

void rule(std::ostream& out, std::string_view title) {
  out << "\n" << title << "\n" << std::string(title.size(), '=') << "\n";
}

std::string localTime(ems::Time t, std::string_view layout) {
  return t.Local().Format(layout);
}

void Write(std::ostream& out, const Options& o) {
  auto abs = base::filepath::Abs(o.Directory);
  std::string absDir = abs ? *abs : o.Directory;
  // The header says what masking did, which is known once the samples are
  // written: the body is built first.
  std::ostringstream body;
  std::set<std::string> unjudged;
  writeBody(body, o, absDir, &unjudged);
  writeHeader(out, o, absDir, unjudged);
  out << body.str();
}

}  // namespace report
