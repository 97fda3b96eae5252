#include "ems/emsgen/sample.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"

namespace emsgen {
namespace {

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

bool anyOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Two decimals of a number of cents, without the rounding of a real.
std::string cents(int64_t c) { return fmt::format("{}.{:02d}", c / 100, c % 100); }

// SUP01 for even lines, SUP02 for odd ones: every line names one of the two
// supplier records.
std::string supplierID(int i) { return fmt::format("SUP{:02d}", i % 2 == 0 ? 1 : 2); }

// 1.35 × the sum of the line prices; every price is a multiple of 50, so
// the total in cents is exact.
std::string grossTotal(int lines) {
  int64_t sum = 0;
  for (int i = 0; i < lines; ++i) sum += linePrice(i);
  return cents(sum * 135);
}

std::string lineIndicator(const std::string& supplement) {
  if (supplement == "0") return "E01";
  std::string s(base::TrimSpace(supplement));
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return "S" + s;
}

// The envelope's INCL_* flag for a kind the set calls for.
const std::map<std::string, std::string>& inclKind() {
  static const auto* m = new std::map<std::string, std::string>{
      {"INCL_ADMIN", "AD1"}, {"INCL_VEH", "VEH"},   {"INCL_EST", "LIN"},
      {"INCL_PROFL", "PFH"}, {"INCL_TOTAL", "STL"}, {"INCL_VENDR", "VEN"},
  };
  return *m;
}

// The envelope's own fields; none for any other name.
std::optional<std::string> envelopeValue(const sampleContext& c, const std::string& name) {
  if (name == "RO_ID") return c.repairOrder;
  if (name == "STATUS") return "T";
  if (name == "EMS_VER") return "2.01";
  if (name == "SUPP_NO") return c.supplement;
  if (name == "SW_VERSION") return "1.0.0";
  if (name == "TRANS_TYPE") return c.type;
  if (name == "TOP_SECRET") return "";
  if (name == "UNQFILE_ID") return c.stem + "01";
  if (name == "DB_VERSION") return "2026.09";
  if (name == "ESTFILE_ID") return "EST-" + c.stem;
  if (name == "EST_SYSTEM") return c.vendor;
  if (auto it = inclKind().find(name); it != inclKind().end()) return has(c.kinds, it->second) ? "T" : "F";
  return std::nullopt;
}

std::string value(const sampleContext& c, const std::string& kind, const std::string& name,
                  const dbfgen::Field& f, int i) {
  if (kind == "ENV")
    if (auto v = envelopeValue(c, name)) return *v;
  if (name == "PART_QTY") return "1";
  if (name == "ACT_PRICE") return cents(linePrice(i) * 100);
  if (anyOf(name, {"ALT_CO_ID", "VND_CO_ID", "VND_ID"})) return supplierID(i);
  if (anyOf(name, {"G_TTL_AMT", "N_TTL_AMT"})) return grossTotal(c.lines);
  if (anyOf(name, {"RF_ST", "INS_ST", "OWNR_ST", "CLMT_ST", "PLATE_ST"})) return "IL";
  if (anyOf(name, {"RO_NO", "RO_NUM"})) return c.repairOrder;
  if (name == "V_VIN") return "1HGCM82633A004352";
  if (name == "CLM_NO") return "CLM-" + c.stem;
  if (anyOf(name, {"EST_CTRY", "INS_CTRY", "RF_CTRY", "CLMT_CTRY", "OWNR_CTRY"})) return "USA";
  if (anyOf(name, {"UNQ_SEQ", "LINE_NO"})) return std::to_string(i + 1);
  if (name == "LINE_IND") return lineIndicator(c.supplement);
  if (name == "LINE_REF") return "";
  if (name == "TRAN_CODE") return "1";
  switch (f.Type) {
    case 'D':
      return "20260921";
    case 'L':
      return i % 2 == 0 ? "T" : "F";
    case 'M':
      return fmt::format("Memo text for {}, record {}.", name, i + 1);
    case 'N':
      if (f.Decimal == 0) return std::to_string(i + 1);
      return fmt::format("{}.{:0{}d}", 100 + i, 50, f.Decimal);
  }
  return name;
}

}  // namespace

int64_t linePrice(int i) { return 100 + 50 * static_cast<int64_t>(i); }

std::string sample(const sampleContext& c, const std::string& kind, const std::string& name,
                   const dbfgen::Field& field, int i) {
  std::string v = value(c, kind, name, field, i);
  // A memo field's width is that of its block number; the text itself lives
  // in the memo file and keeps its length.
  if (field.Type != 'M' && v.size() > static_cast<size_t>(field.Length)) v.resize(field.Length);
  return v;
}

}  // namespace emsgen
