/*
 * Writes a synthetic EMS set. Generate fills in the defaults, checks the stem and creates the
 * folder. It then walks the canonical table kinds, and for each one the transaction type calls for
 * (ENV always) and not omitted, writeFile builds a dBase table from that kind's dictionary
 * section. dbaseType maps each dictionary type to a dBase column, recordCount decides how many
 * rows there are, and each cell takes either an Options value or sample's value. The first failure
 * stops the walk, and the tables written before it stay on disk.
 */
#include <algorithm>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/path.h"
#include "ems/emsgen/emsgen.h"
#include "ems/emsgen/sample.h"
#include "ems/kind.h"
#include "emsdict/load.h"
#include "platform/filesystem.h"

namespace emsgen {
namespace {

constexpr size_t kMaxStem = 7;

// The stem names files inside the folder, so it may not hold a separator,
// a dot or anything else that could make the name point elsewhere.
bool stemCharsOk(const std::string& stem) {
  // An empty stem would pass here, but Generate has already replaced it with the default.
  return std::all_of(stem.begin(), stem.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

dbfgen::Field dbaseType(const emsdict::Field& f) {
  // A declared size of 0 or less still yields a one-character column.
  int size = std::max(f.Size, 1);
  // Dates, memos and logicals take fixed dBase widths (8, a 10-digit memo block number, 1); Dec is
  // kept only for Numeric, and any type not named here becomes a character column.
  if (f.Type == "Date") return {f.CIECA, 'D', 8, 0};
  if (f.Type == "Memo") return {f.CIECA, 'M', 10, 0};
  if (f.Type == "Boolean" || f.Type == "Logical") return {f.CIECA, 'L', 1, 0};
  if (f.Type == "Numeric") return {f.CIECA, 'N', size, f.Dec};
  return {f.CIECA, 'C', size, 0};
}

// Two records for these kinds means a VEN table's VND_ID values are SUP01 and SUP02, the two IDs
// that supplierID alternates between for lines.
int recordCount(const std::string& kind, int lines) {
  if (kind == "LIN") return lines;
  for (const char* k : {"PFL", "PFM", "PFO", "PFP", "STL", "VEN"})
    if (kind == k) return 2;
  return 1;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

base::Result<std::string> writeFile(const emsdict::Dictionary& dict, const sampleContext& c, const Options& o,
                                    const std::string& kind) {
  const emsdict::File* section = dict.File(kind);
  if (!section) return base::Fail("dictionary has no section for " + kind);
  if (section->Fields.empty()) return base::Fail("dictionary section " + kind + " has no fields");

  std::vector<dbfgen::Field> fields;
  // Records whether any column is a memo; that decides both the memo layout passed to New and
  // whether a .DBT is removed after writing.
  bool memo = false;
  for (const auto& f : section->Fields) {
    fields.push_back(dbaseType(f));
    memo |= fields.back().Type == 'M';
  }
  // MemoLayout 1 selects dBase III; 0, 2 or any other value selects dBase IV.
  dbfgen::MemoLayout layout = o.MemoLayout == 1 ? dbfgen::kMemoIII : dbfgen::kMemoIV;
  // The fixed header date keeps repeated runs byte-identical.
  dbfgen::Table t = dbfgen::New(fields, memo ? layout : dbfgen::kNoMemo, dbf::Date(2026, 9, 21));
  int n = recordCount(kind, c.lines);
  for (int i = 0; i < n; ++i) {
    std::vector<std::string> row;
    row.reserve(fields.size());
    for (size_t j = 0; j < fields.size(); ++j) {
      // Options.Values is keyed by the field's CIECA name, and a given value replaces the sample
      // in every record.
      auto given = o.Values.find(section->Fields[j].CIECA);
      if (given == o.Values.end()) {
        row.push_back(sample(c, kind, section->Fields[j].CIECA, fields[j], i));
        continue;
      }
      std::string v = given->second;
      // Memo values are not cut, because the column holds only a block number. A value "ABCDEFG"
      // for a 5-wide character field is written as "ABCDE".
      if (fields[j].Type != 'M' && v.size() > static_cast<size_t>(fields[j].Length)) v.resize(fields[j].Length);
      row.push_back(std::move(v));
    }
    t.Append(std::move(row));
  }
  std::string path = base::filepath::Join(o.Directory, fileName(c.stem, kind));
  if (auto st = t.Write(path); !st) return base::Fail(st.error());
  if (memo && o.NoMemo) {
    // The table path with its extension swapped: TST0001.LIN gives TST0001.DBT, and TST0001A.AD1
    // gives TST0001A.DBT.
    std::string memoPath = path.substr(0, path.size() - base::filepath::Ext(path).size()) + ".DBT";
    (void)platform::RealFileSystem().Remove(memoPath);  // a memo file that stays is harmless
  }
  return path;
}

}  // namespace

std::vector<std::string> intendedKinds(const std::string& type) {
  if (type == "A" || type == "U") return {"ENV", "AD1", "AD2", "VEH"};
  if (type == "E" || type == "F" || type == "S") return ems::TableKinds();
  if (type == "P") return {"ENV", "LIN"};
  return {"ENV"};
}

std::string fileName(const std::string& stem, const std::string& kind) {
  // With stem TST0001: TST0001A.AD1, TST0001B.AD2, TST0001V.VEH, and TST0001.LIN for a kind
  // without a letter.
  std::string letter = kind == "AD1" ? "A" : kind == "AD2" ? "B" : kind == "VEH" ? "V" : "";
  return stem + letter + "." + kind;
}

Output Generate(const emsdict::Dictionary& dict, const Options& options) {
  Options o = options;
  if (o.Stem.empty()) o.Stem = "TST0001";
  if (o.TransactionType.empty()) o.TransactionType = "E";
  if (o.Vendor.empty()) o.Vendor = "C";
  if (o.Supplement.empty()) o.Supplement = "0";
  if (o.RepairOrder.empty()) o.RepairOrder = "RO" + o.Stem;
  if (o.Lines <= 0) o.Lines = 3;

  Output out;
  // Defaults are applied before these checks, so an empty stem has become TST0001 and passes both.
  if (o.Stem.size() > kMaxStem) {
    out.Status = base::Fail(fmt::format("stem {} exceeds the 7 characters EMS 2.6 allows", base::Quote(o.Stem)));
    return out;
  }
  if (!stemCharsOk(o.Stem)) {
    out.Status =
        base::Fail(fmt::format("stem {} may hold only letters, digits, \"_\" and \"-\"", base::Quote(o.Stem)));
    return out;
  }
  // Both stem checks come first, so a rejected stem creates no folder.
  if (auto st = platform::RealFileSystem().MkdirAll(o.Directory, 0755); !st) {
    out.Status = st;
    return out;
  }

  // c.kinds comes from the type alone, before Omit is consulted, which is how the envelope's
  // INCL_* flags still vouch for an omitted kind.
  sampleContext c{o.Stem, o.TransactionType, o.Vendor, o.Supplement, o.RepairOrder, o.Lines,
                  intendedKinds(o.TransactionType)};
  // Tables are written in TableKinds order, so Paths lists them in that order.
  for (const auto& kind : ems::TableKinds()) {
    if (kind != "ENV" && !contains(c.kinds, kind)) continue;
    if (contains(o.Omit, kind)) continue;
    auto path = writeFile(dict, c, o, kind);
    if (!path) {
      out.Status = base::Fail(path.error());
      return out;
    }
    out.Paths.push_back(*path);
  }
  return out;
}

base::Result<emsdict::Dictionary> LoadDictionary(const std::string& path) { return emsdict::Load(path); }

}  // namespace emsgen
