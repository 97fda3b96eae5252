// A front-end estimate written with dbfgen: a part, body and refinish
// labour, two lines of other charges, and towing, storage, additional costs
// and hazardous waste on the subtotals, all taxed at 5.5 % except storage.
// Its amounts add up: the subtotals and their tax are the grand total.
#pragma once

#include <string>
#include <vector>

#include "apps/ostrel/convert/realistic_set.h"

namespace convtest {

// LINE_NO, LINE_DESC, PART_TYPE, OEM_PARTNO, DB_PRICE, ACT_PRICE, PART_QTY,
// MOD_LBR_TY, MOD_LB_HRS, LBR_AMT, MISC_AMT, MISC_SUBLT, MISC_TAX
inline const std::vector<std::string_view> kLinFields = {
    "LINE_NO:N3",    "LINE_DESC:C40", "PART_TYPE:C4",  "OEM_PARTNO:C25", "DB_PRICE:N9.2",
    "ACT_PRICE:N9.2", "PART_QTY:N2",  "MOD_LBR_TY:C4", "MOD_LB_HRS:N5.1", "LBR_AMT:N9.2",
    "MISC_AMT:N9.2", "MISC_SUBLT:L",  "MISC_TAX:L"};

// The set FRONT1 with the given LIN rows.
inline bool writeFrontEnd(const std::string& dir, const std::vector<std::vector<std::string>>& lin) {
  std::string p = dir + "/FRONT1";
  bool ok = convtest::writeRealisticSet(dir, "FRONT1", 3);
  ok = ok && writeTable(p + ".LIN", kLinFields, lin);
  ok = ok && writeTable(p + ".STL",
                        {"TTL_TYPE:C4", "TTL_TYPECD:C4", "T_AMT:N9.2", "NT_AMT:N9.2", "T_HRS:N5.1", "TAX_AMT:N9.2",
                         "TTL_AMT:N9.2"},
                        {{"PA", "PAN", "412.50", "0.00", "0.0", "22.69", "412.50"},
                         {"LA", "LAB", "217.00", "0.00", "3.5", "11.94", "217.00"},
                         {"LA", "LAR", "124.00", "0.00", "2.0", "6.82", "124.00"},
                         {"OT", "OTTW", "125.00", "0.00", "0.0", "6.88", "125.00"},
                         {"OT", "OTST", "0.00", "90.00", "0.0", "0.00", "90.00"},
                         {"OT", "OTAC", "40.00", "0.00", "0.0", "2.20", "40.00"},
                         {"OT", "OTHW", "5.00", "0.00", "0.0", "0.28", "5.00"},
                         {"OT", "OT1", "330.00", "0.00", "0.0", "18.15", "330.00"}});
  ok = ok && writeTable(p + ".TTL", {"G_TTL_AMT:N10.2", "G_DED_AMT:N10.2", "G_TAX:N10.2", "N_TTL_AMT:N10.2"},
                        {{"1412.46", "500.00", "68.96", "912.46"}});
  return ok;
}

inline const std::vector<std::vector<std::string>> kFrontEndLines = {
    {"1", "Front bumper cover", "PAN", "04711-TBA-A00", "412.50", "412.50", "1", "LAB", "2.5", "155.00", "0.00", "F",
     "F"},
    {"2", "R&I headlamp LH", "", "", "0.00", "0.00", "0", "LAB", "1.0", "62.00", "0.00", "F", "F"},
    {"3", "Refinish bumper cover", "", "", "0.00", "0.00", "0", "LAR", "2.0", "124.00", "0.00", "F", "F"},
    {"4", "Frame pull set-up", "", "", "0.00", "0.00", "0", "", "0.0", "0.00", "250.00", "F", "T"},
    {"5", "Flex additive", "", "", "0.00", "0.00", "0", "", "0.0", "0.00", "80.00", "F", "T"},
};

}  // namespace convtest
