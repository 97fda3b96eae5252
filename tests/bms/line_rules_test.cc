#include <gtest/gtest.h>

#include "bms/rules.h"
#include "tree_text.h"

namespace bms {
namespace {

using treetext::expectRule;
using treetext::textOf;
using treetext::treeOf;

TEST(LineRules, OneLabourBlockPerLine) {
  expectRule(conformLine, {
      // A refinish line, whatever the letter case of its type.
      {"D{LaborInfo{LaborType=lar LaborHours=2} RefinishLaborInfo{LaborType=lar LaborHours=2}}",
       "D{RefinishLaborInfo{LaborType=lar LaborHours=2}}"},
      {"D{LaborInfo{LaborType=LAB} RefinishLaborInfo{LaborType=LAB}}", "D{LaborInfo{LaborType=LAB}}"},
      {"D{LaborInfo{LaborHours=1} RefinishLaborInfo{LaborHours=1}}", "D{LaborInfo{LaborHours=1}}"},
      // Without a plain block the refinish block's type decides.
      {"D{RefinishLaborInfo{LaborType=LAR}}", "D{RefinishLaborInfo{LaborType=LAR}}"},
      {"D{RefinishLaborInfo{LaborType=LAB}}", "D"},
  });
}

TEST(LineRules, PartBlocks) {
  expectRule(conformLine, {
      // NonOEM holds only the part's own type and price: it goes.
      {"D{PartInfo{PartType=PAN PartNum=1 NonOEM{PartType=PAN NonOEMPartPrice=5}}}",
       "D{PartInfo{PartType=PAN PartNum=1}}"},
      // A recycled part's alternate number or supplier keeps it.
      {"D{PartInfo{PartType=PAL NonOEM{NonOEMPartNum=X}}}", "D{PartInfo{PartType=PAL NonOEM{NonOEMPartNum=X}}}"},
      {"D{PartInfo{PartType=PAL NonOEM{SupplierRefNum=LKQ2}}}",
       "D{PartInfo{PartType=PAL NonOEM{SupplierRefNum=LKQ2}}}"},
      {"D{PartInfo{PartType=PAA NonOEM{NonOEMPartNum=X}}}", "D{PartInfo{PartType=PAA NonOEM{NonOEMPartNum=X}}}"},
      {"D{PartInfo{PartType=pam NonOEM{NonOEMPartNum=X}}}", "D{PartInfo{PartType=pam NonOEM{NonOEMPartNum=X}}}"},
      // No type, no number and zero prices: the line has no part.
      {"D{LineNum=1 PartInfo{PartPrice=0.00 OEMPartPrice=0 Quantity=1}}", "D{LineNum=1}"},
      // Unless it names an alternate part: the typed check says what goes.
      {"D{LineNum=1 PartInfo{PartPrice=0.00 OEMPartPrice=0 Quantity=1 NonOEM{NonOEMPartNum=X}}}",
       "D{LineNum=1 PartInfo{PartPrice=0.00 OEMPartPrice=0 Quantity=1 NonOEM{NonOEMPartNum=X}}}"},
      {"D{PartInfo{PartPrice=12.50}}", "D{PartInfo{PartPrice=12.50}}"},
      {"D{PartInfo{OEMPartPrice=3}}", "D{PartInfo{OEMPartPrice=3}}"},
      {"D{PartInfo{PartNum=AB1}}", "D{PartInfo{PartNum=AB1}}"},
  });
}

TEST(LineRules, SupplementMarkers) {
  expectRule(conformLineCodes, {
      {"D{SupplementNum=S01}", "D{SupplementNum=1 EstimateVerCode=SV}"},
      {"D{SupplementNum=E}", "D{SupplementNum=0 EstimateVerCode=EM}"},
      // E-lines belong to the original estimate, whatever digits follow.
      {"D{SupplementNum=E01}", "D{SupplementNum=0 EstimateVerCode=EM}"},
      {"D{SupplementNum=e02}", "D{SupplementNum=0 EstimateVerCode=EM}"},
      {"D{SupplementNum=S000}", "D{SupplementNum=0 EstimateVerCode=EM}"},
      {"D{SupplementNum=S10}", "D{SupplementNum=10 EstimateVerCode=SV}"},
      {"D{EstimateVerCode=UP SupplementNum=S02}", "D{EstimateVerCode=UP SupplementNum=2}"},
      // A marker far longer than any whole number still reads.
      {"D{SupplementNum=S000123456789012345678901234567890}",
       "D{SupplementNum=123456789012345678901234567890 EstimateVerCode=SV}"},
  });
}

TEST(LineRules, EmptyLabourBlocks) {
  expectRule(conformLineCodes, {
      {"D{LaborInfo{LaborHours=0.0 LaborAmt=0 LaborInclInd=false}}", "D"},
      {"D{RefinishLaborInfo{DatabaseLaborHours=.}}", "D"},
      // A labour type keeps the block whatever its hours.
      {"D{LaborInfo{LaborType=LAB LaborHours=0}}", "D{LaborInfo{LaborType=LAB LaborHours=0}}"},
      {"D{LaborInfo{DatabaseLaborHours=1.5}}", "D{LaborInfo{DatabaseLaborHours=1.5}}"},
      {"D{LaborInfo{LaborAmt=-0}}", "D{LaborInfo{LaborAmt=-0}}"},
  });
}

TEST(LineRules, OtherCharges) {
  expectRule(conformLineCodes, {
      {"D{OtherChargesInfo{OtherChargesType=true Price=25}}", "D{OtherChargesInfo{Price=25 OtherChargesType=OTSL}}"},
      // Not sublet is no type: none is claimed.
      {"D{OtherChargesInfo{OtherChargesType=false Price=25}}", "D{OtherChargesInfo{Price=25}}"},
      {"D{OtherChargesInfo{Price=25}}", "D{OtherChargesInfo{Price=25}}"},
      {"D{OtherChargesInfo{OtherChargesType=true OtherChargesType=true TotalPrice=4}}",
       "D{OtherChargesInfo{TotalPrice=4 OtherChargesType=OTSL}}"},
      // A code already there is left for the typed check.
      {"D{OtherChargesInfo{OtherChargesType=OTTW Price=9}}", "D{OtherChargesInfo{OtherChargesType=OTTW Price=9}}"},
      // No amount: the block goes, whatever its flag.
      {"D{LineNum=1 OtherChargesInfo{OtherChargesType=true Price=0.00}}", "D{LineNum=1}"},
  });
}

TEST(LineRules, PartCodes) {
  expectRule(conformLineCodes, {
      // The type says discount or markup; the amounts are sizes.
      {"D{PartInfo{PriceAdjustment{AdjustmentPct=-10}}}",
       "D{PartInfo{PriceAdjustment{AdjustmentPct=10 AdjustmentType=Discount}}}"},
      {"D{PartInfo{PriceAdjustment{AdjustmentAmt=5}}}",
       "D{PartInfo{PriceAdjustment{AdjustmentAmt=5 AdjustmentType=Markup}}}"},
      {"D{PartInfo{PriceAdjustment{AdjustmentPct=10 AdjustmentAmt=-2}}}",
       "D{PartInfo{PriceAdjustment{AdjustmentPct=10 AdjustmentAmt=2 AdjustmentType=Discount}}}"},
      {"D{PartInfo{PartNum=1 PriceAdjustment{AdjustmentPct=0.00 AdjustmentAmt=0}}}", "D{PartInfo{PartNum=1}}"},
      {"D{PartInfo{PriceAdjustment{AdjustmentType=Betterment}}}",
       "D{PartInfo{PriceAdjustment{AdjustmentType=Betterment}}}"},
      {"D{PartInfo{PartNum=1 AfterMarketUsage=true}}", "D{PartInfo{PartNum=1 AfterMarketUsage=OV}}"},
      {"D{PartInfo{PartNum=1 AfterMarketUsage=false}}", "D{PartInfo{PartNum=1}}"},
      {"D{PartInfo{PartNum=1 AfterMarketUsage=NU}}", "D{PartInfo{PartNum=1}}"},
  });
}

TEST(LineRules, UnitPrice) {
  expectRule(unitPrice, {
      {"P{PartPrice=12.50}", "P{PartPrice=12.50 UnitPartPrice=12.50}"},
      {"P{PartPrice=12.50 Quantity=1}", "P{PartPrice=12.50 Quantity=1 UnitPartPrice=12.50}"},
      // Above one unit the EMS price is the unit price and PartPrice the
      // line's extended price.
      {"P{PartPrice=12.50 Quantity=2}", "P{PartPrice=25 Quantity=2 UnitPartPrice=12.50}"},
      {"P{PartPrice=3.25 Quantity=3}", "P{PartPrice=9.75 Quantity=3 UnitPartPrice=3.25}"},
      {"P{PartPrice=325 Quantity=0.5}", "P{PartPrice=162.5 Quantity=0.5 UnitPartPrice=325}"},
      // A returned part is a credit: the product keeps its sign.
      {"P{PartPrice=12.40 Quantity=-2}", "P{PartPrice=-24.8 Quantity=-2 UnitPartPrice=12.40}"},
      {"P{PartPrice=12.40 Quantity=-1}", "P{PartPrice=-12.4 Quantity=-1 UnitPartPrice=12.40}"},
      // The exact product, rounded once to the cent, a half away from zero.
      {"P{PartPrice=0.125 Quantity=7}", "P{PartPrice=0.88 Quantity=7 UnitPartPrice=0.125}"},
      {"P{PartPrice=0.125 Quantity=-7}", "P{PartPrice=-0.88 Quantity=-7 UnitPartPrice=0.125}"},
      // Quantity 0 (a sublet priced as a part): the price is the line's
      // amount and there is no unit price that a receiver could multiply.
      {"P{PartPrice=325 Quantity=0}", "P{PartPrice=325 Quantity=0}"},
      {"P{PartPrice=12.50 UnitPartPrice=6}", "P{PartPrice=12.50 UnitPartPrice=6}"},
      {"P{Quantity=1}", "P{Quantity=1}"},
  });
}

TEST(LineRules, FlattenKeepsThePaintValuesInPlace) {
  expectRule([](Node& n) { flatten(n, "Paint"); },
             {
                 {"L{LaborType=LAR Paint{PaintStagesNum=2 PaintTonesNum=1} LaborAmt=5}",
                  "L{LaborType=LAR PaintStagesNum=2 PaintTonesNum=1 LaborAmt=5}"},
                 {"L{Paint Paint{PaintTonesNum=3}}", "L{PaintTonesNum=3}"},
             });
}

// The rules read and write elements by name; a name our schema spells
// otherwise would make the typed check drop what the rules produced.
TEST(LineRules, NamesAndCodesAreOurSchemas) {
  treetext::expectSchemaHas({
      {"DamageLineInfoType", "EstimateVerCode", {"EM", "SV"}},
      {"OtherChargesInfoType", "OtherChargesType", {"OTSL", "OT1"}},
      {"PriceAdjustmentType", "AdjustmentType", {"Discount", "Markup"}},
      {"PriceAdjustmentType", "AdjustmentPct", {}},
      {"PriceAdjustmentType", "AdjustmentAmt", {}},
      {"PartInfoType", "AfterMarketUsage", {"OV"}},
      {"PartInfoType", "UnitPartPrice", {}},
      {"LaborInfoType", "PaintStagesNum", {}},
      {"LaborInfoType", "PaintTonesNum", {}},
  });
}

}  // namespace
}  // namespace bms
