// Section 2: every table of a set compared with the dictionary.
#include <fmt/format.h>

#include "dbf/table.h"
#include "emsdict/compare.h"
#include "ems/kind.h"
#include "report/sections.h"

namespace report {
namespace {

// Kinds are listed in the fixed order extra, type, width, missing, and kinds with no count are
// skipped. With one missing field and two extra fields, the text is the extra count and name, then
// ", ", then the missing count and name.
std::string summary(const emsdict::Comparison& c) {
  if (c.Clean()) return "matches the EMS layout in use";
  auto counts = c.Counts();
  std::string out;
  for (std::string_view kind : {emsdict::kExtra, emsdict::kType, emsdict::kWidth, emsdict::kMissing}) {
    auto it = counts.find(std::string(kind));
    if (it == counts.end()) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", it->second, kind);
  }
  return out;
}

// The table is opened read-only and closed on every path after a successful open. The dbf field
// descriptors are turned into the dictionary's ActualField form and compared for this kind. The
// report then gets a summary line, the dBase version and record count, a memo line only when the
// memo cannot be read, and one line per divergence.
void reportTable(std::ostream& out, const ems::FileRef& f, const emsdict::Dictionary& dict) {
  auto t = dbf::Open(f.Path);
  if (!t) {
    out << fmt::format("  .{:<4}  could not open: {}\n", f.Kind, t.error().Message());
    return;
  }
  std::vector<emsdict::ActualField> fields;
  for (const auto& d : (*t)->Fields) fields.push_back({d.Name, static_cast<char>(d.Type), d.Length, d.Decimal});
  emsdict::Comparison c = emsdict::Compare(dict, f.Kind, fields);
  out << fmt::format("  .{:<4}  {:>3} field(s) written, {:>3} declared, {:>3} matched   [{}]\n", f.Kind, c.ActualN,
                     c.DeclaredN, c.Matched, summary(c));
  out << fmt::format("         dBase version 0x{:02X}, {} record(s)\n", (*t)->Version, (*t)->RecordCount());
  if ((*t)->HasMemo())
    if (auto err = (*t)->MemoErr()) out << fmt::format("         memo file UNAVAILABLE: {}\n", err->Message());
  for (const auto& d : c.Divergences) out << fmt::format("         {:<8} {:<12} {}\n", d.Kind, d.Field, d.Message);
  (void)(*t)->Close();  // read-only; nothing to lose
}

}  // namespace

// The outer loop over TableKinds fixes the order of the tables, whatever order the set lists its
// files in. A file whose kind is not in TableKinds is never reported, and two files of one kind
// are both reported.
void reportSchema(std::ostream& out, const ems::Set& set, const emsdict::Dictionary& dict) {
  out << fmt::format("\n-- {} --\n", set.Stem);
  for (const auto& kind : ems::TableKinds())
    for (const auto& f : set.Files)
      if (f.Kind == kind) reportTable(out, f, dict);
}

}  // namespace report
