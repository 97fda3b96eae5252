/*
 * Checks the conformance rules for rate, vehicle and claim trees, plus the defaultTaxType and
 * fourDigitYear helpers. treeOf parses the compact "Name{Child=value ...}" notation and textOf
 * writes a tree back in that notation. Each expectRule case is therefore an input text and the
 * text expected after the rule has rewritten the tree. The last test lists the schema types,
 * children and codes that these rules write, so the rule outputs are checked against the schema as
 * well as against these expected texts.
 */
#include <gtest/gtest.h>

#include "bms/rules.h"
#include "tree_text.h"

namespace bms {
namespace {

using treetext::expectRule;
using treetext::textOf;
using treetext::treeOf;

TEST(RateRules, Tiers) {
  // The first case has two tiers. The tier holding only TierNum=2 is dropped, and the tier with
  // Rate=52 survives with TierNum=1 added after its existing leaf. The second case shows that a
  // tier that already has a number and carries Percentage=0 passes through unchanged.
  expectRule(conformRate, {
      {"R{RateType=LAB RateTierInfo{TierNum=2} RateTierInfo{Rate=52}}", "R{RateType=LAB RateTierInfo{Rate=52 TierNum=1}}"},
      {"R{RateTierInfo{TierNum=3 Percentage=0}}", "R{RateTierInfo{TierNum=3 Percentage=0}}"},
  });
}

TEST(RateRules, TaxBlocks) {
  // When TaxableInd is missing, it is set from the tiers: Percentage=6.5 yields true, and a zero
  // Rate yields false. A block that already has a TaxType and an indicator (ST, Y) only has the
  // missing TierNum filled in as 1. Tiers holding only TierNum or ThresholdAmt are removed.
  expectRule(conformRate, {
      // Nothing to tax and no indicator: the block goes.
      {"R{RateType=LAB TaxInfo{TaxTierInfo{TierNum=1} TaxTierInfo{ThresholdAmt=5}}}", "R{RateType=LAB}"},
      {"R{RateType=LAB TaxInfo{TaxableInd=false}}", "R{RateType=LAB}"},
      // The same block said to apply stays and gets the labour tax type.
      {"R{RateType=LAB TaxInfo{TaxableInd=true TaxTierInfo{TierNum=1}}}", "R{RateType=LAB TaxInfo{TaxableInd=true TaxType=DL}}"},
      {"R{RateType=MAPA TaxInfo{TaxTierInfo{Percentage=6.5}}}",
       "R{RateType=MAPA TaxInfo{TaxTierInfo{Percentage=6.5 TierNum=1} TaxableInd=true TaxType=MA}}"},
      {"R{RateType=PAA TaxInfo{TaxTierInfo{TierNum=2 Rate=0}}}",
       "R{RateType=PAA TaxInfo{TaxTierInfo{TierNum=2 Rate=0} TaxableInd=false TaxType=PG}}"},
      {"R{TaxInfo{TaxType=ST TaxableInd=Y TaxTierInfo{Rate=1}}}", "R{TaxInfo{TaxType=ST TaxableInd=Y TaxTierInfo{Rate=1 TierNum=1}}}"},
      // Each block is judged on its own.
      {"R{RateType=LAB TaxInfo{TaxableInd=false} TaxInfo{TaxableInd=true}}", "R{RateType=LAB TaxInfo{TaxableInd=true TaxType=DL}}"},
  });
  // LAB maps to DL and MAPA maps to MA. PAA and an empty rate type both map to PG.
  EXPECT_EQ(defaultTaxType("LAB"), "DL");
  EXPECT_EQ(defaultTaxType("MAPA"), "MA");
  EXPECT_EQ(defaultTaxType("PAA"), "PG");
  EXPECT_EQ(defaultTaxType(""), "PG");
}

// The adjustment's sign is read from its percentage, the value our mapping
// writes and our schema's adjustment block holds.
TEST(RateRules, Adjustments) {
  // A negative AdjustmentPct is stored as its absolute value with Discount, so -5 becomes 5 and
  // Discount. A positive value gets Markup. A block whose percentage is zero in any spelling
  // (0.0000) is removed, and so is a block with no children. A block that already names its
  // AdjustmentType and has no percentage is left as it is.
  expectRule(conformRate, {
      {"R{AdjustmentInfo{AdjustmentPct=-5}}", "R{AdjustmentInfo{AdjustmentPct=5 AdjustmentType=Discount}}"},
      {"R{AdjustmentInfo{AdjustmentPct=12.5}}", "R{AdjustmentInfo{AdjustmentPct=12.5 AdjustmentType=Markup}}"},
      {"R{RateType=LAB AdjustmentInfo{AdjustmentPct=0.0000} AdjustmentInfo}", "R{RateType=LAB}"},
      {"R{AdjustmentInfo{AdjustmentType=Labor}}", "R{AdjustmentInfo{AdjustmentType=Labor}}"},
  });
}

TEST(VehicleRules, FourDigitYear) {
  // Each case gives the raw year text, the year to treat as current, and the expected output.
  struct {
    const char* in;
    int year;
    const char* want;
  } cases[] = {
      {"99", 2026, "1999"}, {"05", 2026, "2005"}, {"2019", 2026, "2019"}, {" 07 ", 2026, "2007"},
      {"27", 2026, "2027"}, {"28", 2026, "1928"}, {"00", 2026, "2000"},   {"28", 2027, "2028"},
      {"-1", 2026, "-1"},   {"7", 2026, "7"},     {"ab", 2026, "ab"},     {"", 2026, ""},
  };
  // Two-digit years pivot one year past the current year. In 2026, "27" gives 2027 but "28" gives
  // 1928, while in 2027 "28" gives 2028. Padding is trimmed (" 07 " gives 2007). Four-digit,
  // one-digit, negative, non-numeric and empty inputs come back unchanged.
  for (const auto& c : cases) EXPECT_EQ(fourDigitYear(c.in, c.year), c.want) << c.in << " in " << c.year;
}

TEST(VehicleRules, YearAndOdometer) {
  // An OdometerInfo with a zero reading and no indicator is removed. A nonzero reading gains
  // OdometerInd=true. An explicit OdometerInd=false keeps the block even when the reading is 0.
  expectRule(conformVehicle, {
      {"V{ModelYear=2019 OdometerInfo{OdometerReading=0}}", "V{ModelYear=2019}"},
      {"V{OdometerInfo{OdometerReading=452}}", "V{OdometerInfo{OdometerReading=452 OdometerInd=true}}"},
      {"V{OdometerInfo{OdometerInd=false OdometerReading=0}}", "V{OdometerInfo{OdometerInd=false OdometerReading=0}}"},
  });
  // Well behind any current year, so the test does not depend on the clock.
  Node v = treeOf("V{ModelYear=\" 85 \"}");
  conformVehicle(v);
  // The quotes are gone in the output because 1985 has no spaces to protect.
  EXPECT_EQ(textOf(v), "V{ModelYear=1985}");
}

TEST(VehicleRules, OptionsMemoBecomesOptions) {
  Node v = treeOf("V{VehicleOptions{Option{OptionCode=x} Memo=m}}");
  // The index chain reaches VehicleOptions, then its first Option, then that Option's OptionCode
  // leaf. The leaf's text is set directly so that it can hold CR/LF pairs, blank lines and
  // semicolons, which the tree notation cannot carry.
  v.Children[0].Children[0].Children[0].Text = "A1 ; Air conditioning\r\n\r\n  PS  \n;orphan\n \nTW;";
  v.Children[0].Children.push_back(treeOf("Option{OptionDesc=lost}"));
  v.Children[0].Children.push_back(treeOf("Option{OptionCode=\"CD;Compact disc\"}"));
  conformVehicle(v);
  // Each non-blank line becomes an Option, split at its semicolon with both sides trimmed. A line
  // without a semicolon (PS) supplies both code and description. A line starting with ";" (orphan)
  // gives only a description, and "TW;" reuses the code as the description. The Option holding
  // only OptionDesc=lost is dropped, the quoted "CD;Compact disc" code is split the same way, and
  // the Memo leaf does not appear in the result.
  EXPECT_EQ(textOf(v),
            "V{VehicleOptions{Option{OptionCode=A1 OptionDesc=\"Air conditioning\"} Option{OptionCode=PS OptionDesc=PS} "
            "Option{OptionDesc=orphan} Option{OptionCode=TW OptionDesc=TW} "
            "Option{OptionCode=CD OptionDesc=\"Compact disc\"}}}");
}

TEST(ClaimRules, LossFacts) {
  // LossCategory leaves Facts and becomes an upper-cased CoverageCategory under
  // PolicyInfo/CoverageInfo/Coverage; PolicyInfo is appended after LossInfo when missing, and
  // CoverageInfo goes after PolicyNum when PolicyInfo exists. An existing CoverageCategory (P)
  // wins and the LossCategory is dropped. The lowercase CauseOfLoss c is rewritten to CLS while
  // HAL stays. An emptied Facts block is kept.
  expectRule(conformClaim, {
      {"Rq{ClaimInfo{LossInfo{Facts{LossCategory=c CauseOfLoss=c}}}}",
       "Rq{ClaimInfo{LossInfo{Facts{CauseOfLoss=CLS}} PolicyInfo{CoverageInfo{Coverage{CoverageCategory=C}}}}}"},
      {"Rq{ClaimInfo{PolicyInfo{CoverageInfo{Coverage{CoverageCategory=P}}} LossInfo{Facts{LossCategory=C CauseOfLoss=HAL}}}}",
       "Rq{ClaimInfo{PolicyInfo{CoverageInfo{Coverage{CoverageCategory=P}}} LossInfo{Facts{CauseOfLoss=HAL}}}}"},
      {"Rq{ClaimInfo{PolicyInfo{PolicyNum=9} LossInfo{Facts{LossCategory=l}}}}",
       "Rq{ClaimInfo{PolicyInfo{PolicyNum=9 CoverageInfo{Coverage{CoverageCategory=L}}} LossInfo{Facts}}}"},
  });
}

TEST(ClaimRules, CoverageTotalLossAndPayment) {
  // A Coverage with a deductible but no CoverageCode gains CoverageCategory=U, while a COLL
  // coverage gains nothing. TotalLossInd true and false become Y and N, and Y stays Y. Every
  // PaymentInfo whose amount is zero is removed even when it has a PayerType, while a nonzero
  // amount is kept.
  expectRule(conformClaim, {
      {"Rq{ClaimInfo{PolicyInfo{CoverageInfo{Coverage{DeductibleInfo{DeductibleAmt=500}}}}}}",
       "Rq{ClaimInfo{PolicyInfo{CoverageInfo{Coverage{DeductibleInfo{DeductibleAmt=500} CoverageCategory=U}}}}}"},
      {"Rq{ClaimInfo{PolicyInfo{CoverageInfo{Coverage{CoverageCode=COLL DeductibleInfo{DeductibleAmt=500}}}}}}",
       "Rq{ClaimInfo{PolicyInfo{CoverageInfo{Coverage{CoverageCode=COLL DeductibleInfo{DeductibleAmt=500}}}}}}"},
      {"Rq{ClaimInfo{LossInfo{TotalLossInd=true}}}", "Rq{ClaimInfo{LossInfo{TotalLossInd=Y}}}"},
      {"Rq{ClaimInfo{LossInfo{TotalLossInd=false}}}", "Rq{ClaimInfo{LossInfo{TotalLossInd=N}}}"},
      {"Rq{ClaimInfo{LossInfo{TotalLossInd=Y}}}", "Rq{ClaimInfo{LossInfo{TotalLossInd=Y}}}"},
      {"Rq{RqUID=1 PaymentInfo{PaymentAmt=0.00 PayerType=IN} PaymentInfo{PaymentAmt=0.00}}", "Rq{RqUID=1}"},
      {"Rq{PaymentInfo{PaymentAmt=150}}", "Rq{PaymentInfo{PaymentAmt=150}}"},
  });
}

TEST(ClaimRules, InspectionDescriptionNamesTheSite) {
  // The new OrgInfo is placed after an existing PersonInfo, and CompanyName goes after an existing
  // IDInfo. In every case the Inspection block stays, emptied of its description. A new AdminInfo
  // is appended after ClaimInfo.
  expectRule(conformClaim, {
      {"Rq{AdminInfo{InspectionSite{Party{PersonInfo{Name=x}}}} ClaimInfo{LossInfo{Inspection{InspectionDesc=\"Main St Body\"}}}}",
       "Rq{AdminInfo{InspectionSite{Party{PersonInfo{Name=x} OrgInfo{CompanyName=\"Main St Body\"}}}} "
       "ClaimInfo{LossInfo{Inspection}}}"},
      {"Rq{AdminInfo{InspectionSite{Party{OrgInfo{IDInfo=1}}}} ClaimInfo{LossInfo{Inspection{InspectionDesc=Yard}}}}",
       "Rq{AdminInfo{InspectionSite{Party{OrgInfo{IDInfo=1 CompanyName=Yard}}}} ClaimInfo{LossInfo{Inspection}}}"},
      // A site that already has a name keeps it, the description in its memo.
      {"Rq{AdminInfo{InspectionSite{Party{OrgInfo{CompanyName=Acme}}}} ClaimInfo{LossInfo{Inspection{InspectionDesc=Yard}}}}",
       "Rq{AdminInfo{InspectionSite{Party{OrgInfo{CompanyName=Acme} Memo=Yard}}} ClaimInfo{LossInfo{Inspection}}}"},
      // Without an inspection site the description names a new one.
      {"Rq{ClaimInfo{LossInfo{Inspection{InspectionSiteCode=1 InspectionDesc=\"Drive-in claim center, lane 3\"}}}}",
       "Rq{ClaimInfo{LossInfo{Inspection{InspectionSiteCode=1}}} "
       "AdminInfo{InspectionSite{Party{OrgInfo{CompanyName=\"Drive-in claim center, lane 3\"}}}}}"},
  });
}

TEST(RateRules, NamesAndCodesAreOurSchemas) {
  // Each entry names a schema type, a child the rules above write, and the codes they write there.
  // These include DL, MA and PG from defaultTaxType, Discount and Markup from the adjustment sign,
  // and U, C and CLS from the claim rules.
  treetext::expectSchemaHas({
      {"TierInfoType", "TierNum", {}},
      {"TaxInfoType", "TaxType", {"DL", "MA", "PG"}},
      {"TaxInfoType", "TaxableInd", {}},
      {"AdjustmentInfoType", "AdjustmentType", {"Discount", "Markup"}},
      {"AdjustmentInfoType", "AdjustmentPct", {}},
      {"OdometerInfoType", "OdometerInd", {}},
      {"OptionType", "OptionDesc", {}},
      {"CoverageType", "CoverageCategory", {"U", "C"}},
      {"FactsType", "CauseOfLoss", {"CLS"}},
      {"OrgInfoType", "CompanyName", {}},
  });
}

}  // namespace
}  // namespace bms
