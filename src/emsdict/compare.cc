#include "emsdict/compare.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/text.h"

namespace emsdict {

namespace {

int kindRank(std::string_view kind) {
  if (kind == kExtra) return 0;
  if (kind == kType) return 1;
  if (kind == kWidth) return 2;
  return 3;
}

void add(Comparison& c, std::string field, std::string_view kind, std::string message) {
  c.Divergences.push_back({std::move(field), std::string(kind), std::move(message)});
}

// The type, width and decimal tests for one written field that the section
// declares, each adding its own divergence.
void compareField(Comparison& c, const std::string& name, const ActualField& written, const Field& decl) {
  char want = dbaseTypeFor(decl.Type);
  if (want != '\0' && written.Type != want)
    add(c, name, kType, fmt::format("written as {}, the EMS layout in use declares {} ({})", written.Type, decl.Type, want));
  // A memo field's width is the size of its block pointer, not of its text.
  if (decl.Type != "Memo" && decl.Size > 0 && decl.Size != written.Length)
    add(c, name, kWidth, fmt::format("width {}, the EMS layout in use declares {}", written.Length, decl.Size));
  if (decl.Type == "Numeric" && decl.Dec > 0 && decl.Dec != written.Decimal)
    add(c, name, kWidth,
        fmt::format("{} decimal place(s), the EMS layout in use declares {}", written.Decimal, decl.Dec));
}

}  // namespace

std::map<std::string, int> Comparison::Counts() const {
  std::map<std::string, int> n;
  for (const Divergence& d : Divergences) ++n[d.Kind];
  return n;
}

Comparison Compare(const Dictionary& dict, std::string_view ext, const std::vector<ActualField>& fields) {
  Comparison c;
  c.Ext = base::ToUpper(ext);
  c.ActualN = static_cast<int>(fields.size());
  const File* file = dict.File(c.Ext);
  if (file == nullptr) {
    add(c, "", kExtra, fmt::format("the EMS layout in use describes no file with extension .{}", c.Ext));
    return c;
  }
  c.Known = true;
  c.DeclaredN = static_cast<int>(file->Fields.size());

  std::set<std::string> seen;
  for (const ActualField& written : fields) {
    std::string name = base::ToUpper(base::TrimSpace(written.Name));
    seen.insert(name);
    const Field* decl = file->Field(name);
    if (decl == nullptr) {
      add(c, name, kExtra, fmt::format("{}({}) present but not in the EMS layout in use", written.Type, written.Length));
      continue;
    }
    ++c.Matched;
    compareField(c, name, written, *decl);
  }
  for (const Field& decl : file->Fields) {
    if (seen.count(base::ToUpper(decl.CIECA))) continue;
    // The dictionary is the layout an estimating system was seen to write;
    // a field's version is named only where the dictionary knows it.
    add(c, decl.CIECA, kMissing,
        decl.Since.empty() ? std::string("declared by the EMS layout in use but not written")
                           : fmt::format("declared by the EMS layout in use (since EMS {}) but not written", decl.Since));
  }

  std::stable_sort(c.Divergences.begin(), c.Divergences.end(), [](const Divergence& a, const Divergence& b) {
    int ra = kindRank(a.Kind), rb = kindRank(b.Kind);
    if (ra != rb) return ra < rb;
    return a.Field < b.Field;
  });
  return c;
}

}  // namespace emsdict
