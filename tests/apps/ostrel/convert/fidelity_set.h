// A Quebec estimate and its first two supplements in one set, written with
// dbfgen, that carries every kind of value the conversion must keep: several
// part, material and supplier records, two tax types with tiers (GST 5 %,
// QST 9.975 %, which aftermarket parts do not pay), a recycled part with its alternate number and supplier, an
// aftermarket part, E-lines and S-lines, quantities above one, a discount on
// a subtotal, a list of secondary points of impact, a payment and values
// that BMS has no element for. Its amounts add up: lines to subtotals, hours
// times rates to labour and material totals, taxable times rate to tax, and
// subtotals plus tax to the grand totals.
#pragma once

#include <string>

#include "apps/ostrel/convert/realistic_set.h"

namespace convtest {

// Writes one dBase-style table per extension, all sharing the stem; ok short-circuits, so the
// first failed write skips the rest and the function returns false.
inline bool writeFidelitySet(const std::string& dir, const std::string& stem) {
  // Creates dir and any missing parents before the tables are written into it.
  std::filesystem::create_directories(dir);
  std::string p = dir + "/" + stem;
  // Field specs read name:type, where C is character with a width, N is numeric with
  // width.decimals, D is a date and L is a logical; SUPP_NO 2 matches the highest supplement among
  // the lines, S02.
  bool ok = writeTable(p + ".ENV",
                       {"EST_SYSTEM:C1", "SW_VERSION:C10", "UNQFILE_ID:C8", "RO_ID:C8", "ESTFILE_ID:C38", "SUPP_NO:C3",
                        "EST_CTRY:C3", "TRANS_TYPE:C1", "STATUS:L", "CREATE_DT:D", "CREATE_TM:C6", "TRANSMT_DT:D",
                        "TRANSMT_TM:C6", "INCL_ADMIN:L", "EMS_VER:C5"},
                       {{"M", "7.1.240", "5B0C7E21", "RO-88120", "QC-2026-88120-E", "2", "CAN", "E", "T", "20260918",
                         "141500", "20260918", "190000", "T", "2.6"}});
  // The payment of 816.62 equals the net total in the TTL table, that is the 1316.62 grand total
  // less the 500.00 deductible.
  ok = ok && writeTable(p + ".AD1",
                        {"INS_CO_ID:C5", "INS_CO_NM:C35", "INS_CITY:C30", "INS_ST:C2", "INS_CTRY:C3", "POLICY_NO:C30",
                         "DED_AMT:N9.2", "ASGN_NO:C25", "ASGN_TYPE:C1", "CLM_NO:C30", "PAYEE_NMS:C85",
                         "PAY_TYPE:C2", "PAY_DATE:D", "PAY_CHKNM:C16", "PAY_AMT:N10.2", "LOSS_DATE:D",
                         "LOSS_DESC:C38", "OWNR_LN:C35", "OWNR_FN:C35", "OWNR_CITY:C30", "OWNR_ST:C2",
                         "OWNR_PH1:C10", "CUST_PR:C1", "TLOS_IND:L"},
                        {{"DJ001", "Assurances du Fleuve", "Levis", "PQ", "CAN", "QC-7741209", "500.00", "A-55120",
                          "R", "CLM-88-20931", "Carrosserie Beaulieu", "CK", "20260921", "104477", "816.62",
                          "20260911", "Front corner hit in a parking lot", "Tremblay", "Josee", "Levis", "QC",
                          "4185550163", "Y", "F"}});
  // The repair facility and its estimator, one record.
  ok = ok && writeTable(p + ".AD2",
                        {"RF_CO_ID:C5", "RF_CO_NM:C35", "RF_CITY:C30", "RF_ST:C2", "RF_PH1:C10", "EST_CT_LN:C35",
                         "EST_CT_FN:C35"},
                        {{"CB12", "Carrosserie Beaulieu", "Levis", "QC", "4185550100", "Gagnon", "Luc"}});
  // IMPACT_2 holds a comma-separated list; the test expects one SecondaryPOI per code, 12 then 11.
  ok = ok && writeTable(p + ".VEH",
                        {"IMPACT_1:C2", "IMPACT_2:C30", "V_VIN:C25", "V_MODEL_YR:C2", "V_MAKEDESC:C20",
                         "V_MODEL:C50", "V_MILEAGE:C6"},
                        {{"01", "12,11", "2T1BURHE5KC123456", "19", "Toyota", "Corolla LE", "68020"}});
  // LINE_NO, LINE_IND, LINE_DESC, PART_TYPE, OEM_PARTNO, DB_PRICE, ACT_PRICE,
  // PART_QTY, ALT_PARTNO, ALT_CO_ID, ALT_PARTM, ALT_PART_I, ALT_OVERRD,
  // CERT_PART, MOD_LBR_TY, MOD_LB_HRS, LBR_AMT
  ok = ok && writeTable(p + ".LIN",
                        {"LINE_NO:N3", "LINE_IND:C3", "LINE_DESC:C40", "PART_TYPE:C4", "OEM_PARTNO:C25",
                         "DB_PRICE:N9.2", "ACT_PRICE:N9.2", "PART_QTY:N2", "ALT_PARTNO:C25", "ALT_CO_ID:C20",
                         "ALT_PARTM:C45", "ALT_PART_I:L", "ALT_OVERRD:L", "CERT_PART:L", "MOD_LBR_TY:C4",
                         "MOD_LB_HRS:N5.1", "LBR_AMT:N9.2"},
                        {{"1", "E01", "Front bumper cover", "PAN", "52119-02958", "412.50", "412.50", "1", "", "", "",
                          "F", "F", "F", "LAB", "2.5", "155.00"},
                         {"2", "E01", "Bumper cover clip", "PAN", "90467-10188", "3.25", "3.25", "4", "", "", "", "F",
                          "F", "F", "LAB", "0.0", "0.00"},
                         {"3", "E01", "Refinish front bumper cover", "", "", "0.00", "0.00", "0", "", "", "", "F", "F",
                          "F", "LAR", "3.0", "186.00"},
                         {"4", "S01", "Headlamp assy LH", "PAL", "81150-02B40", "389.00", "95.00", "1",
                          "LKQ-HL-7731", "LKQ2", "", "T", "T", "T", "LAB", "0.5", "31.00"},
                         {"5", "S01", "Fog lamp assy", "PAA", "81210-02130", "61.20", "38.40", "2", "TYC-19-6120",
                          "KEY1", "TYC", "T", "F", "F", "LAB", "0.4", "24.80"},
                         {"6", "S02", "Aim headlamps", "", "", "0.00", "0.00", "0", "", "", "", "F", "F", "F", "LAB",
                          "0.6", "37.20"}});
  // The labour tax rate 14.9750 is the sum of the two tax types, 5 and 9.975.
  ok = ok && writeTable(p + ".PFH", {"ID_PRO_NAM:C40", "TAX_LBR_RT:N8.4", "TAX_GST_RT:N8.4", "TAX_GST_IN:L",
                                     "TAX_TOW_IN:L", "TAX_TOW_RT:N8.4"},
                        {{"Quebec standard", "14.9750", "5.0000", "T", "T", "5.0000"}});
  // Each labour record marks both tax types, GS and PS, as applied.
  std::vector<std::string_view> pfl = {"LBR_TYPE:C4",   "LBR_DESC:C20",  "LBR_RATE:N6.2",  "LBR_TAX_IN:L",
                                       "LBR_TAXP:N8.4", "LBR_TX_TY1:C2", "LBR_TX_IN1:C1", "LBR_TX_TY2:C2",
                                       "LBR_TX_IN2:C1"};
  // Both labour rates are 62.00, so LAB's 4.0 hours (2.5 + 0.5 + 0.4 + 0.6) give 248.00 and LAR's
  // 3.0 hours give 186.00, the STL rows; LAM has no lines and no subtotal row.
  ok = ok && writeTable(p + ".PFL", pfl,
                        {{"LAB", "Body", "62.00", "T", "14.9750", "GS", "Y", "PS", "Y"},
                         {"LAR", "Refinish", "62.00", "T", "14.9750", "GS", "Y", "PS", "Y"},
                         {"LAM", "Mechanical", "98.00", "T", "14.9750", "GS", "Y", "PS", "Y"}});
  // PAA marks PS with N, so aftermarket parts pay GS only; PAL carries a 10 % discount, which the
  // STL row applies as 9.50 off 95.00, leaving 85.50.
  ok = ok && writeTable(p + ".PFP",
                        {"PRT_TYPE:C4", "PRT_TAX_IN:L", "PRT_TAX_RT:N8.4", "PRT_MKUPP:N8.4", "PRT_DISCP:N8.4",
                         "PRT_TX_TY1:C2", "PRT_TX_IN1:C1", "PRT_TX_TY2:C2", "PRT_TX_IN2:C1"},
                        {{"PAN", "T", "14.9750", "0.0000", "0.0000", "GS", "Y", "PS", "Y"},
                         {"PAL", "T", "14.9750", "0.0000", "10.0000", "GS", "Y", "PS", "Y"},
                         {"PAA", "T", "14.9750", "0.0000", "0.0000", "GS", "Y", "PS", "N"}});
  // Material rates times hours match the STL rows: 38.00 × 3.0 = 114.00 and 4.00 × 4.0 = 16.00.
  ok = ok && writeTable(p + ".PFM",
                        {"MATL_TYPE:C4", "CAL_DESC:C20", "CAL_LBRRTE:N6.2", "TAX_IND:L", "MAT_TAXP:N8.4",
                         "MAT_TX_TY1:C2", "MAT_TX_IN1:C1", "MAT_TX_TY2:C2", "MAT_TX_IN2:C1"},
                        {{"MAPA", "Paint materials", "38.00", "T", "14.9750", "GS", "Y", "PS", "Y"},
                         {"MASH", "Shop materials", "4.00", "T", "14.9750", "GS", "Y", "PS", "Y"}});
  // Towing has a profile record and so its own RateInfo, but no STL row, so it has no subtotal
  // block.
  ok = ok && writeTable(p + ".PFO", {"TX_TOW_TY:C4", "TOW_T_TY1:C2", "TOW_T_IN1:C1"}, {{"OTTW", "GS", "Y"}});
  // GS has a single 5 % tier; PS has two 9.975 % tiers, the second starting at 50000.00 with a
  // 25.00 surcharge, which the test reads back as "[2 9.975 50000 25]".
  ok = ok && writeTable(p + ".PFT",
                        {"TAX_TYPE1:C2", "TY1_TIER1:N2", "TY1_THRES1:N7.2", "TY1_RATE1:N8.4", "TAX_TYPE2:C2",
                         "TY2_TIER1:N2", "TY2_THRES1:N7.2", "TY2_RATE1:N8.4", "TY2_TIER2:N2", "TY2_THRES2:N7.2",
                         "TY2_RATE2:N8.4", "TY2_SUR2:N7.2"},
                        {{"GS", "1", "0.00", "5.0000", "PS", "1", "0.00", "9.9750", "2", "50000.00", "9.9750",
                          "25.00"}});
  // TTL_TYPE, TTL_TYPECD, T_AMT, T_HRS, T_DISCAMT, TAX_AMT, NT_AMT, TTL_HRS, TTL_AMT
  ok = ok && writeTable(p + ".STL",
                        {"TTL_TYPE:C4", "TTL_TYPECD:C4", "T_AMT:N9.2", "T_HRS:N5.1", "T_DISCAMT:N9.2",
                         "TAX_AMT:N9.2", "NT_AMT:N9.2", "TTL_HRS:N5.1", "TTL_AMT:N9.2"},
                        {{"LA", "LAB", "248.00", "4.0", "0.00", "37.14", "0.00", "4.0", "248.00"},
                         {"LA", "LAR", "186.00", "3.0", "0.00", "27.85", "0.00", "3.0", "186.00"},
                         {"PA", "PAN", "425.50", "0.0", "0.00", "63.72", "0.00", "0.0", "425.50"},
                         {"PA", "PAL", "85.50", "0.0", "9.50", "12.80", "0.00", "0.0", "85.50"},
                         {"PA", "PAA", "76.80", "0.0", "0.00", "3.84", "0.00", "0.0", "76.80"},
                         {"MA", "MAPA", "114.00", "3.0", "0.00", "17.07", "0.00", "3.0", "114.00"},
                         {"MA", "MASH", "16.00", "4.0", "0.00", "2.40", "0.00", "4.0", "16.00"}});
  // The seven STL subtotals sum to 1151.80 and their taxes to 164.82, giving 1316.62; GST is 5 %
  // of 1151.80, or 57.59, and PS is 9.975 % of 1075.00 (without PAA's 76.80), or 107.23, which
  // also sum to 164.82.
  ok = ok && writeTable(p + ".TTL",
                        {"G_TTL_AMT:N10.2", "G_DED_AMT:N10.2", "G_CUST_AMT:N10.2", "N_TTL_AMT:N10.2",
                         "G_TAX:N10.2", "GST_AMT:N10.2"},
                        {{"1316.62", "500.00", "500.00", "816.62", "164.82", "57.59"}});
  // Three suppliers: two are named by ALT_CO_ID on the recycled and aftermarket lines, and the
  // third by no line.
  ok = ok && writeTable(p + ".VEN", {"VND_CO_ID:C5", "VND_CO_NM:C35", "VND_CITY:C30", "VND_STATE:C2", "VND_PH1:C10"},
                        {{"LKQ2", "Recycleurs de la Rive-Sud", "Levis", "QC", "4185550877"},
                         {"KEY1", "Pieces Keystone Quebec", "Quebec", "QC", "4185550455"},
                         {"TOY1", "Toyota Levis Pieces", "Levis", "QC", "4185550312"}});
  // True only when every table was written.
  return ok;
}

}  // namespace convtest
