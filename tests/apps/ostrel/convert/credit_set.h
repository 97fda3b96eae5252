// An estimate with credits, written with dbfgen: parts returned with a
// negative quantity, a core returned at a negative price (its subtotal a
// credit that reverses its tax), a labour allowance of negative hours and
// a towing refund beside the towing charge, under a state and a local tax
// (6.25 % and 1.75 %; labour pays the state tax only). The owner's name
// and two descriptions hold letters beyond ASCII, as Windows-1252 writes
// them. Its amounts add up: lines to subtotals, subtotals and their tax to
// the grand total.
#pragma once

#include <string>
#include <vector>

#include "apps/ostrel/convert/front_end_set.h"
#include "apps/ostrel/convert/realistic_set.h"

namespace convtest {

inline bool writeCreditSet(const std::string& dir, const std::string& stem) {
  std::string p = dir + "/" + stem;
  bool ok = writeRealisticSet(dir, stem, 3);
  ok = ok && writeTable(p + ".AD1",
                        {"INS_CO_NM:C35", "POLICY_NO:C30", "DED_AMT:N9.2", "CLM_NO:C30", "LOSS_DATE:D",
                         "TLOS_IND:L", "OWNR_LN:C35", "OWNR_FN:C35", "OWNR_CITY:C30", "OWNR_ST:C2",
                         "OWNR_PH1:C10"},
                        {{"Lone Star Mutual", "LS-5521907", "250.00", "CLM-2026-77310", "20260908", "F",
                          "C\xF4t\xE9", "Ren\xE9" "e", "San Antonio", "TX", "2105550148"}});
  ok = ok && writeTable(p + ".LIN", kLinFields,
                        {{"1", "Rear bumper cover", "PAN", "71501-TVA-A00", "430.00", "412.50", "1", "LAB", "2.5",
                          "155.00", "0.00", "F", "F"},
                         {"2", "Returned clips (credit)", "PAN", "90467-10188", "12.40", "12.40", "-2", "", "0.0",
                          "0.00", "0.00", "F", "F"},
                         {"3", "Alternator core return", "PAM", "31100-5A2-A01", "-75.00", "-75.00", "1", "", "0.0",
                          "0.00", "0.00", "F", "F"},
                         {"4", "Labour allowance (credit)", "", "", "0.00", "0.00", "0", "LAB", "-0.5", "-31.00",
                          "0.00", "F", "F"},
                         {"5", "Towing to the shop", "", "", "0.00", "0.00", "0", "", "0.0", "0.00", "95.00", "F",
                          "F"},
                         {"6", "Towing refund \x96 owner\x92s own tow", "", "", "0.00", "0.00", "0", "", "0.0",
                          "0.00", "-20.00", "F", "F"}});
  ok = ok && writeTable(p + ".PFH", {"ID_PRO_NAM:C40", "TAX_GST_IN:L"}, {{"Texas standard", "F"}});
  ok = ok && writeTable(p + ".PFL", {"LBR_TYPE:C4", "LBR_DESC:C20", "LBR_RATE:N6.2", "LBR_TAX_IN:L", "LBR_TAXP:N8.4"},
                        {{"LAB", "Body", "62.00", "T", "6.2500"}, {"LAR", "Refinish", "62.00", "T", "6.2500"}});
  ok = ok && writeTable(p + ".PFP", {"PRT_TYPE:C4", "PRT_TAX_IN:L", "PRT_TAX_RT:N8.4"},
                        {{"PAN", "T", "8.0000"}, {"PAM", "T", "8.0000"}});
  ok = ok && writeTable(p + ".PFT",
                        {"TAX_TYPE1:C2", "TY1_TIER1:N2", "TY1_RATE1:N8.4", "TAX_TYPE2:C2", "TY2_TIER1:N2",
                         "TY2_RATE1:N8.4"},
                        {{"ST", "1", "6.2500", "LO", "1", "1.7500"}});
  // TTL_TYPE, TTL_TYPECD, T_AMT, NT_AMT, T_HRS, TAX_AMT, TTL_AMT
  ok = ok && writeTable(p + ".STL",
                        {"TTL_TYPE:C4", "TTL_TYPECD:C4", "T_AMT:N9.2", "NT_AMT:N9.2", "T_HRS:N5.1", "TAX_AMT:N9.2",
                         "TTL_AMT:N9.2"},
                        {{"PA", "PAN", "387.70", "0.00", "0.0", "31.02", "387.70"},
                         {"PA", "PAM", "-75.00", "0.00", "0.0", "-6.00", "-75.00"},
                         {"LA", "LAB", "124.00", "0.00", "2.0", "7.75", "124.00"},
                         {"OT", "OTTW", "0.00", "75.00", "0.0", "0.00", "75.00"}});
  ok = ok && writeTable(p + ".TTL", {"G_TTL_AMT:N10.2", "G_DED_AMT:N10.2", "G_TAX:N10.2", "N_TTL_AMT:N10.2"},
                        {{"544.47", "250.00", "32.77", "294.47"}});
  return ok;
}

}  // namespace convtest
