// A realistic EMS estimate written with dbfgen: parties in both
// administrative tables, a vehicle, damage lines with parts and labour,
// rates, a tax tier, subtotals and totals that its lines add up to, and suppliers. Shared by the convert
// command's tests and the conversion benchmark.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "dbf/dbfgen/dbfgen.h"

namespace convtest {

// "NAME:C35", "NAME:N9.2", "NAME:D", "NAME:L".
inline dbfgen::Field field(std::string_view spec) {
  size_t colon = spec.find(':');
  dbfgen::Field f{std::string(spec.substr(0, colon)), spec[colon + 1], 1, 0};
  std::string_view size = spec.substr(colon + 2);
  if (f.Type == 'D') f.Length = 8;
  if (f.Type == 'L') f.Length = 1;
  if (!size.empty()) {
    f.Length = std::atoi(std::string(size).c_str());
    if (size_t dot = size.find('.'); dot != std::string_view::npos)
      f.Decimal = std::atoi(std::string(size.substr(dot + 1)).c_str());
  }
  return f;
}

inline bool writeTable(const std::string& path, const std::vector<std::string_view>& specs,
                       const std::vector<std::vector<std::string>>& rows) {
  std::vector<dbfgen::Field> fields;
  for (auto s : specs) fields.push_back(field(s));
  auto t = dbfgen::New(fields, dbfgen::kNoMemo, dbf::Date(2026, 9, 21));
  for (const auto& r : rows) t.Append(r);
  return t.Write(path).has_value();
}

// The description of damage line i (from 0) of a set at a supplement.
inline std::string lineDescription(int i, int supplement = 0) {
  static const char* kParts[] = {"Rear bumper cover", "Rear bumper absorber", "Tail lamp assy RH", "Trunk lid",
                                 "Rear body panel", "Quarter panel RH"};
  static const char* kWork[] = {"", "R&I ", "Refinish "};
  return std::string(kWork[i % 3]) + kParts[(i + supplement) % 6];
}

// Writes set STEM into dir with the given number of damage lines (a part
// line, then a labour line, then a refinish line, over and over). A later
// supplement carries its number in the envelope and names other parts on
// its lines, every table keeping the size it has at supplement 0 for as
// many lines. False when a table cannot be written.
inline bool writeRealisticSet(const std::string& dir, const std::string& stem, int lines, int supplement = 0) {
  std::filesystem::create_directories(dir);
  std::string p = dir + "/" + stem;
  bool ok = writeTable(p + ".ENV",
                       {"EST_SYSTEM:C1", "SW_VERSION:C10", "UNQFILE_ID:C8", "RO_ID:C8", "ESTFILE_ID:C38", "SUPP_NO:C3",
                        "EST_CTRY:C3", "TRANS_TYPE:C1", "STATUS:L", "CREATE_DT:D", "CREATE_TM:C6", "TRANSMT_DT:D",
                        "TRANSMT_TM:C6", "EMS_VER:C5"},
                       {{"M", "7.1.240", "8F2C11A0", "RO-40417", "EST-2026-0417", std::to_string(supplement), "USA", "E", "T", "20260914",
                         "093015", "20260914", "101200", "2.6"}});
  ok = ok && writeTable(p + ".AD1",
                        {"INS_CO_ID:C5", "INS_CO_NM:C35", "INS_ADDR1:C40", "INS_CITY:C30", "INS_ST:C2", "INS_ZIP:C11",
                         "INS_CTRY:C3", "INS_PH1:C10", "INS_PH1X:C8", "POLICY_NO:C30", "DED_AMT:N9.2", "CLM_NO:C30",
                         "CLM_OFC_NM:C35", "CLM_CT_LN:C35", "CLM_CT_FN:C35", "AGT_CO_NM:C35", "LOSS_DATE:D",
                         "LOSS_DESC:C38", "INSD_LN:C35", "INSD_FN:C35", "INSD_ADDR1:C40", "INSD_CITY:C30",
                         "INSD_ST:C2", "INSD_ZIP:C11", "INSD_PH1:C10", "OWNR_LN:C35", "OWNR_FN:C35",
                         "OWNR_ADDR1:C40", "OWNR_CITY:C30", "OWNR_ST:C2", "OWNR_ZIP:C11", "OWNR_PH1:C10",
                         "OWNR_EA:C80"},
                        {{"SFM01", "Lakeshore Mutual Insurance", "400 Harbor Blvd", "Madison", "WI", "53703", "USA",
                          "6085550100", "214", "LM-88120455", "500.00", "CLM-2026-33107", "Madison Claims Office",
                          "Okafor", "Dana", "Pinecrest Agency", "20260910", "Rear-ended at a stop light", "Lindqvist",
                          "Maren", "1187 Elm Ridge Rd", "Middleton", "WI", "53562", "6085550177", "Lindqvist", "Maren",
                          "1187 Elm Ridge Rd", "Middleton", "WI", "53562", "6085550177", "maren.l@example.com"}});
  ok = ok && writeTable(p + ".AD2",
                        {"CLMT_LN:C35", "CLMT_FN:C35", "EST_CO_NM:C35", "EST_CT_LN:C35", "EST_CT_FN:C35",
                         "EST_PH1:C10", "INSP_ADDR1:C40", "INSP_CITY:C30", "INSP_ST:C2", "INSP_DATE:D",
                         "RF_CO_ID:C5", "RF_CO_NM:C35", "RF_ADDR1:C40", "RF_CITY:C30", "RF_ST:C2", "RF_ZIP:C11",
                         "RF_PH1:C10", "RF_FAX:C10", "RF_ESTIMTR:C35", "RO_IN_DATE:D", "RO_IN_TIME:C4"},
                        {{"Lindqvist", "Maren", "Badger Collision", "Halvorsen", "Pete", "6085550142",
                          "22 Industrial Dr", "Madison", "WI", "20260912", "BC77", "Badger Collision Center",
                          "22 Industrial Dr", "Madison", "WI", "53704", "6085550142", "6085550143", "Pete Halvorsen",
                          "20260912", "0815"}});
  ok = ok && writeTable(p + ".VEH",
                        {"IMPACT_1:C2", "IMPACT_2:C30", "PLATE_NO:C10", "PLATE_ST:C2", "V_VIN:C25", "V_MODEL_YR:C2",
                         "V_MAKEDESC:C20", "V_MODEL:C50", "V_BSTYLE:C20", "V_ENGINE:C20", "V_MILEAGE:C6",
                         "V_COLOR:C20", "PAINT_CD1:C15"},
                        {{"06", "05,07", "AKX4471", "WI", "1HGCV1F34LA012345", "20", "Honda", "Accord EX", "4D Sedan",
                          "1.5L I4 Turbo", "41250", "Platinum White", "NH-883P"}});
  std::vector<std::vector<std::string>> lin;
  // The subtotals are the lines': parts by their prices, labour by its
  // hours at the profile's 62.00, the 5.5 % tax on all of it.
  long partCents = 0, bodyTenths = 0, refinishTenths = 0;
  for (int i = 0; i < lines; i++) {
    if (i % 3 == 0) partCents += 17100 + 1250 * i;
    if (i % 3 == 0) bodyTenths += 15;
    if (i % 3 == 1) bodyTenths += 8;
    if (i % 3 == 2) refinishTenths += 21;
  }
  auto money = [](long cents) { return fmt::format("{}.{:02}", cents / 100, cents % 100); };
  auto hours = [](long tenths) { return fmt::format("{}.{}", tenths / 10, tenths % 10); };
  const long body = bodyTenths * 620, refinish = refinishTenths * 620;
  auto taxOf = [](long cents) { return (cents * 55 + 500) / 1000; };
  const long tax = taxOf(partCents) + taxOf(body) + taxOf(refinish);
  const long gross = partCents + body + refinish + tax;
  // The deductible takes no more than the repair costs.
  const long deductible = std::min(gross, 50000L);
  for (int i = 0; i < lines; i++) {
    const std::string desc = lineDescription(i, supplement);
    std::string no = std::to_string(i + 1);
    switch (i % 3) {
      case 0:  // a part with its installation labour
        lin.push_back({no, "E01", "0", "1", desc, "PAN", fmt::format("71501-TVA-A{:02}", i % 100),
                       fmt::format("{:.2f}", 180.0 + 12.5 * i), fmt::format("{:.2f}", 171.0 + 12.5 * i), "1",
                       "LAB", "1.5", "OP11", "0.00"});
        break;
      case 1:  // labour only
        lin.push_back({no, "E01", "0", "1", desc, "", "", "0.00", "0.00", "0", "LAB", "0.8", "OP2", "0.00"});
        break;
      default:  // refinish
        lin.push_back({no, "E01", "0", "1", desc, "", "", "0.00", "0.00", "0", "LAR", "2.1", "OP6",
                       "0.00"});
    }
  }
  ok = ok && writeTable(p + ".LIN",
                        {"LINE_NO:N3", "LINE_IND:C3", "LINE_REF:N3", "TRAN_CODE:C1", "LINE_DESC:C40", "PART_TYPE:C4",
                         "OEM_PARTNO:C25", "DB_PRICE:N9.2", "ACT_PRICE:N9.2", "PART_QTY:N2", "MOD_LBR_TY:C4",
                         "MOD_LB_HRS:N5.1", "LBR_OP:C4", "MISC_AMT:N9.2"},
                        lin);
  ok = ok && writeTable(p + ".PFH", {"TAX_PRETHR:N8.4", "TAX_THRAMT:N9.2"}, {{"5.5000", "0.00"}});
  ok = ok && writeTable(p + ".PFL",
                        {"LBR_TYPE:C4", "LBR_DESC:C20", "LBR_RATE:N6.2", "LBR_TAX_IN:L", "LBR_TAXP:N8.4"},
                        {{"LAB", "Body", "62.00", "T", "5.5000"},
                         {"LAR", "Refinish", "62.00", "T", "5.5000"},
                         {"LAM", "Mechanical", "98.00", "T", "5.5000"}});
  ok = ok && writeTable(p + ".PFP", {"PRT_TYPE:C4", "PRT_TAX_IN:L", "PRT_TAX_RT:N8.4"}, {{"PAN", "T", "5.5000"}});
  ok = ok && writeTable(p + ".PFM", {"MATL_TYPE:C4", "CAL_LBRRTE:N6.2", "MAT_TAX_IN:L"}, {{"MAPA", "38.00", "T"}});
  ok = ok && writeTable(p + ".PFO", {"TOW_TX_IN:L", "STOR_TX_IN:L"}, {{"F", "F"}});
  ok = ok && writeTable(p + ".PFT", {"TAX_TYPE1:C2", "TY1_TIER1:N2", "TY1_THRES1:N7.2", "TY1_RATE1:N8.4"},
                        {{"ST", "1", "0.00", "5.5000"}});
  ok = ok && writeTable(p + ".STL",
                        {"TTL_TYPE:C4", "TTL_TYPECD:C4", "T_AMT:N9.2", "T_HRS:N5.1", "TAX_AMT:N9.2", "TTL_AMT:N9.2"},
                        {{"PA", "PAN", money(partCents), "0.0", money(taxOf(partCents)), money(partCents)},
                         {"LA", "LAB", money(body), hours(bodyTenths), money(taxOf(body)), money(body)},
                         {"LA", "LAR", money(refinish), hours(refinishTenths), money(taxOf(refinish)), money(refinish)}});
  ok = ok && writeTable(p + ".TTL", {"G_TTL_AMT:N10.2", "G_DED_AMT:N10.2", "G_TAX:N10.2", "N_TTL_AMT:N10.2"},
                        {{money(gross), money(deductible), money(tax), money(gross - deductible)}});
  ok = ok && writeTable(p + ".VEN", {"VND_CO_ID:C5", "VND_CO_NM:C35", "VND_CITY:C30", "VND_STATE:C2", "VND_PH1:C10"},
                        {{"HON1", "Capitol Honda Parts", "Madison", "WI", "6085550999"},
                         {"LKQ2", "Midwest Recycled Auto", "Sun Prairie", "WI", "6085550888"}});
  return ok;
}

// The realistic set STEM under an envelope of its own that names it, so no
// two such sets share their content or their estimate number.
inline bool writeDistinctSet(const std::string& dir, const std::string& stem, int lines, int supplement = 0) {
  return writeRealisticSet(dir, stem, lines, supplement) &&
         writeTable(dir + "/" + stem + ".ENV",
                    {"EST_SYSTEM:C1", "SW_VERSION:C10", "UNQFILE_ID:C8", "RO_ID:C8", "ESTFILE_ID:C38", "SUPP_NO:C3",
                     "EST_CTRY:C3", "TRANS_TYPE:C1", "STATUS:L", "CREATE_DT:D", "CREATE_TM:C6", "TRANSMT_DT:D",
                     "TRANSMT_TM:C6", "EMS_VER:C5"},
                    {{"M", "7.1.240", stem, "RO-" + stem, stem, std::to_string(supplement), "USA", "E", "T", "20260914", "093015",
                      "20260914", "101200", "2.6"}});
}

}  // namespace convtest
