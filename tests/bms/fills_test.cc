// The codes a line or the claim gets where EMS left the one beside its data
// blank, so that the data stays in the document, each with its note.
#include "bms/fills.h"

#include <gtest/gtest.h>

#include "note_text.h"
#include "tree_text.h"

namespace bms {
namespace {

using treetext::textOf;
using treetext::treeOf;
using V = dbf::TypedValue;

ems::Record lin(std::map<std::string, V> values) {
  values["LINE_NO"] = V::OfInt(4);
  return ems::Record{0, std::move(values)};
}

// A profile with body labour at 85.00 and refinish at 62.00.
ems::Transaction profile() {
  // The rates are keyed by LBR_TYPE. Labour with no type is matched to a rate by amount over
  // hours: 85.00 over 1.0 h is 85, the LAB rate, while 100.00 over 2.0 h is 50, which matches
  // neither rate.
  ems::Transaction tx;
  ems::File pfl;
  pfl.Kind = "PFL";
  pfl.Records.push_back({0, {{"LBR_TYPE", V::OfText("LAB")}, {"LBR_RATE", V::OfReal(85)}}});
  pfl.Records.push_back({1, {{"LBR_TYPE", V::OfText("LAR")}, {"LBR_RATE", V::OfReal(62)}}});
  tx.Files["PFL"] = std::move(pfl);
  return tx;
}

// lineFills fills codes into the line and returns its notes. The blocks it notes as left out stay
// in the tree here; the notes only name their values, and values that are zero or false are not
// named. Both labour blocks get LAB but only LaborInfo is noted. A sublet flag of X loses
// OtherChargesType, and a betterment code other than BMS's is replaced by Betterment, which is
// written after AdjustmentAmt.
TEST(Fills, LineCodes) {
  struct Case {
    const char* name;
    const char* line;
    std::map<std::string, V> record;
    const char* out;
    const char* notes;
  } cases[] = {
      // A part's type is the subtotals' to tell (lineTypes).
      {"a part without its type", "D{PartInfo{PartNum=P-1 PartPrice=450.00}}", {},
       "D{PartInfo{PartNum=P-1 PartPrice=450.00}}", ""},
      // The values of a block the line rules remove are named.
      {"an empty part block is no part", "D{PartInfo{PartPrice=0 Quantity=0}}", {},
       "D{PartInfo{PartPrice=0 Quantity=0}}", ""},
      {"a quantity beside no part", "D{PartInfo{PartPrice=0 Quantity=3 NonOEM{NonOEMPartPrice=0}}}", {},
       "D{PartInfo{PartPrice=0 Quantity=3 NonOEM{NonOEMPartPrice=0}}}",
       "warn /DamageLineInfo/PartInfo: line 4: the line has no part (no part type, number or price), so the part "
       "block is left out; with it go Quantity \"3\"\n"},
      {"a charge's flags beside no amount",
       "D{OtherChargesInfo{OtherChargesType=true Price=0.00 TaxableInd=true}}", {},
       "D{OtherChargesInfo{OtherChargesType=true Price=0.00 TaxableInd=true}}",
       "warn /DamageLineInfo/OtherChargesInfo: line 4: the line's charge has no amount, so the charge block is left "
       "out; with it go OtherChargesType \"true\" and TaxableInd \"true\"\n"},
      {"labour flags beside no labour", "D{LaborInfo{LaborHours=0 TaxableInd=true LaborInclInd=false}}", {},
       "D{LaborInfo{LaborHours=0 TaxableInd=true LaborInclInd=false}}",
       "warn /DamageLineInfo/LaborInfo: line 4: the line has no labour (no labour type, hours, amount or "
       "operation), so the labour block is left out; with it go TaxableInd \"true\"\n"},
      {"labour without its type, priced at one rate of the profile",
       "D{LaborInfo{LaborHours=1.0 LaborAmt=85.00} RefinishLaborInfo{LaborHours=1.0 LaborAmt=85.00}}", {},
       "D{LaborInfo{LaborHours=1.0 LaborAmt=85.00 LaborType=LAB} "
       "RefinishLaborInfo{LaborHours=1.0 LaborAmt=85.00 LaborType=LAB}}",
       "warn /DamageLineInfo/LaborInfo/LaborType: line 4: LIN.MOD_LBR_TY is blank; 1.0 h for 85.00 is the "
       "profile's LAB rate, so the labour is typed LAB\n"},
      {"labour at no rate of the profile", "D{LaborInfo{LaborHours=2.0 LaborAmt=100.00}}", {},
       "D{LaborInfo{LaborHours=2.0 LaborAmt=100.00 LaborType=LAU}}",
       "warn /DamageLineInfo/LaborInfo/LaborType: line 4: LIN.MOD_LBR_TY is blank and no labour rate of the "
       "profile prices 2.0 h for 100.00, so no rate tells the labour's type; it is typed LAU (user defined "
       "labour)\n"},
      {"labour with an amount and no hours", "D{LaborInfo{LaborAmt=41.6}}", {},
       "D{LaborInfo{LaborAmt=41.6 LaborType=LAU}}",
       "warn /DamageLineInfo/LaborInfo/LaborType: line 4: LIN.MOD_LBR_TY is blank and the labour of 41.6 gives no "
       "hours, so no rate tells the labour's type; it is typed LAU (user defined labour)\n"},
      {"labour with its type", "D{LaborInfo{LaborType=LAM LaborHours=1.0}}", {},
       "D{LaborInfo{LaborType=LAM LaborHours=1.0}}", ""},
      {"a charge whose sublet flag is neither", "D{OtherChargesInfo{OtherChargesType=X Price=89.95}}",
       {{"MISC_SUBLT", V::OfText("X")}}, "D{OtherChargesInfo{Price=89.95}}",
       "warn /DamageLineInfo/OtherChargesInfo/OtherChargesType: line 4: LIN.MISC_SUBLT \"X\" says neither sublet "
       "nor not\n"},
      {"betterment is typed as such", "D{LineAdjustment{AdjustmentType=P AdjustmentAmt=40}}", {},
       "D{LineAdjustment{AdjustmentAmt=40 AdjustmentType=Betterment}}",
       "warn /DamageLineInfo/LineAdjustment/AdjustmentType: line 4: LIN.BETT_TYPE \"P\" is not a BMS adjustment "
       "type; the adjustment is typed Betterment\n"},
      {"a betterment without a type", "D{LineAdjustment{AdjustmentPct=20}}", {},
       "D{LineAdjustment{AdjustmentPct=20 AdjustmentType=Betterment}}", ""},
  };
  // The profile is shared by every case, and each case builds its own line and record.
  ems::Transaction tx = profile();
  for (const Case& c : cases) {
    Node line = treeOf(c.line);
    std::vector<Note> notes = lineFills(line, tx, lin(c.record));
    EXPECT_EQ(textOf(line), c.out) << c.name;
    EXPECT_EQ(notesOf(notes), c.notes) << c.name;
  }
}

// claimFills gives a deductible of 500.00 with no status the status FK and notes it. A zero amount
// gets no status and no note.
TEST(Fills, DeductibleWithoutStatus) {
  Node root = treeOf("R{ClaimInfo{PolicyInfo{CoverageInfo{Coverage{DeductibleInfo{DeductibleAmt=500.00}}}}}}");
  EXPECT_EQ(notesOf(claimFills(root)),
            "warn /ClaimInfo/PolicyInfo/CoverageInfo/Coverage/DeductibleInfo/DeductibleStatus: AD1.DED_STATUS is "
            "blank; the deductible of 500.00 is given with the status FK, BMS's code for EMS's U\n");
  EXPECT_EQ(textOf(root),
            "R{ClaimInfo{PolicyInfo{CoverageInfo{Coverage{DeductibleInfo{DeductibleAmt=500.00 "
            "DeductibleStatus=FK}}}}}}");

  Node zero = treeOf("R{ClaimInfo{PolicyInfo{CoverageInfo{Coverage{DeductibleInfo{DeductibleAmt=0}}}}}}");
  EXPECT_TRUE(claimFills(zero).empty());
}

}  // namespace
}  // namespace bms
