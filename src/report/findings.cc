// Section 3: the integrity findings and a few masked sample records.
#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "ems/classify.h"
#include "report/sections.h"

namespace report {
namespace {

constexpr size_t kValueMax = 60;
constexpr size_t kValueCut = 57;

std::string textOf(const ems::Value& v) { return v.IsText() ? std::string(v.AsText()) : v.String(); }

// Sample values in their ordinary text form, except that a date is shown
// as the day alone: every date of a table lies at midnight UTC.
std::string sampleText(const ems::Value& v) {
  if (v.kind() == ems::Value::Kind::Time) return v.AsTime().DateString();
  return textOf(v);
}

// A value as the sample shows it: long texts cut, carriage returns made
// visible so a memo's line ends cannot hide what follows them, and other
// control bytes escaped.
std::string shown(std::string s) {
  if (s.size() > kValueMax) {
    // Cut by bytes as the report always has, but never inside a UTF-8
    // sequence, so a cut value stays readable text.
    size_t cut = kValueCut;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;
    s = s.substr(0, cut) + "...";
  }
  return base::ShowingControls(s);
}

}  // namespace

void reportIssues(std::ostream& out, const ems::Transaction& tx, const ems::Redactor* r) {
  std::vector<ems::Issue> issues = ems::SortedIssues(tx.Issues);
  if (issues.empty()) {
    out << "   no findings\n";
    return;
  }
  for (const auto& i : issues) {
    std::string where = i.Field.empty() ? i.Kind : i.Kind + "." + i.Field;
    out << fmt::format("   {:<6} {:<16} {}\n", i.Severity, where, ems::IssueMessage(r, i));
  }
}

void reportSamples(std::ostream& out, const ems::Transaction& tx, const ems::Redactor* r, int samples,
                   std::set<std::string>* unjudged) {
  for (const char* kind : {"ENV", "AD1", "VEH", "LIN"}) {
    const auto& records = tx.Records(kind);
    if (records.empty()) continue;
    size_t n = std::min(records.size(), static_cast<size_t>(samples));
    out << fmt::format("\n   sample .{} ({} of {} record(s), populated fields only)\n", kind, n, records.size());
    for (size_t i = 0; i < n; ++i) {
      ems::Record rec = r ? r->RedactRecord(records[i]) : records[i];
      std::vector<std::pair<std::string, std::string>> populated;  // Values is ordered by name
      for (const auto& [name, v] : rec.Values) {
        if (v.IsNone()) continue;
        std::string text = sampleText(v);
        if (text.empty()) continue;
        // Shown as written although masking is on, with nothing to say
        // whether it is personal data: a person must look at it.
        if (unjudged && r && r->Enabled() && !ems::Classify(name).Known &&
            v == records[i].Values.at(name))
          unjudged->insert(name);
        populated.emplace_back(name, std::move(text));
      }
      out << fmt::format("     record {}: {} of {} fields populated\n", rec.Index, populated.size(), rec.Values.size());
      for (const auto& [name, text] : populated) out << fmt::format("       {:<12} {}\n", name, shown(text));
    }
  }
}

}  // namespace report
