// Repair totals rebuilt from EMS subtotal records, and the summary wrapper
// of the grand totals split into summary blocks that survive the typed
// check.
#include <gtest/gtest.h>

#include "bms/conform.h"
#include "bms/conform_internal.h"
#include "bms/rules.h"
#include "note_text.h"
#include "tree_text.h"

namespace bms {
namespace {

using treetext::textOf;
using treetext::treeOf;

// One STL record: TTL_TYPE, TTL_TYPECD, then amounts and hours by field
// name (a real number, or text when it does not parse).
struct Stl {
  std::string kind, code;
  std::vector<std::pair<std::string, std::string>> values;
};

// withStl builds a transaction with one STL file holding one record per Stl, in the given order.
// An empty list still gives an STL file, just with no records, which the second half of the first
// test relies on. Each value goes through std::stod, so every value in this file is numeric text
// such as "-0" or "10.5".
ems::Transaction withStl(const std::vector<Stl>& records) {
  ems::Transaction tx;
  ems::File f;
  f.Kind = "STL";
  for (const Stl& s : records) {
    ems::Record r;
    r.Values.Set("TTL_TYPE", dbf::TypedValue::OfText(s.kind));
    r.Values.Set("TTL_TYPECD", dbf::TypedValue::OfText(s.code));
    // The amounts and hours are set after TTL_TYPE and TTL_TYPECD, in the order the case lists
    // them; the expected element order below does not follow that order.
    for (const auto& [name, v] : s.values) r.Values.Set(name, dbf::TypedValue::OfReal(std::stod(v)));
    f.Records.push_back(std::move(r));
  }
  // The file is keyed by the same "STL" string as its Kind, which is the key subtotals is expected
  // to look up.
  tx.Files["STL"] = std::move(f);
  return tx;
}

// With no STL file at all, subtotals drops the labour, parts and other-charges blocks the mapping
// placed but keeps SummaryTotalsInfo, which holds the grand totals, and it returns no note.
TEST(Subtotals, WithoutRecordsTheMappingsBlocksGo) {
  Node root = treeOf("R{RepairTotalsInfo{LaborTotalsInfo{TotalAmt=1} PartsTotalsInfo{TotalAmt=2} "
                     "OtherChargesTotalsInfo{TotalAmt=3} SummaryTotalsInfo{TotalsDetailInfo{TotalAmt=4}}}}");
  EXPECT_TRUE(subtotals(root, ems::Transaction{}).empty());
  EXPECT_EQ(textOf(root), "R{RepairTotalsInfo{SummaryTotalsInfo{TotalsDetailInfo{TotalAmt=4}}}}");

  // A root without RepairTotalsInfo gets an empty one appended after its existing children, even
  // though the STL file has no records to fill it.
  Node bare = treeOf("R{ID=1}");
  EXPECT_TRUE(subtotals(bare, withStl({})).empty());
  EXPECT_EQ(textOf(bare), "R{ID=1 RepairTotalsInfo}");
}

TEST(Subtotals, Records) {
  // Case: blocks is the text of RepairTotalsInfo's children and notes is the exact notesOf text;
  // an empty blocks means the record left no block. In the labour case T_AMT is listed first, yet
  // TaxableAmt comes after the three hours, so subtotals writes elements in a fixed order of its
  // own. Zero-valued tax or absent fields give no element, a record whose values are all zero
  // (including "-0") gives no block, and a discount alone keeps the block with TaxableAmt=0.
  struct Case {
    const char* name;
    Stl record;
    const char* blocks;  // the children of RepairTotalsInfo
    const char* notes;
  } cases[] = {
      {"labour with hours",
       {"LA", "LAB", {{"T_AMT", "496"}, {"NT_AMT", "10.5"}, {"TTL_AMT", "506.5"}, {"TAX_AMT", "27.28"},
                      {"T_HRS", "8"}, {"NT_HRS", "0"}, {"TTL_HRS", "8"}}},
       "LaborTotalsInfo{TotalType=LAB TotalTypeDesc=\"Labor - Body\" NonTaxableHours=0 TaxableHours=8 TotalHours=8 "
       "NonTaxableAmt=10.5 TaxableAmt=496 TaxTotalAmt=27.28 TotalAmt=506.5}",
       ""},
      {"a zero tax and missing hours leave their elements out",
       {"LA", "LAR", {{"T_AMT", "520.8"}, {"TAX_AMT", "0"}, {"TTL_HRS", "8.4"}}},
       "LaborTotalsInfo{TotalType=LAR TotalTypeDesc=\"Labor - Refinish\" TotalHours=8.4 TaxableAmt=520.8}", ""},
      {"all seven zero", {"LA", "LAB", {{"T_AMT", "0"}, {"TTL_AMT", "-0"}, {"TTL_HRS", "0"}}}, "", ""},
      // An adjustment is a value of its own, whatever the amounts say.
      {"only a discount", {"PA", "PAN", {{"T_AMT", "0"}, {"T_DISCAMT", "-5"}}},
       "PartsTotalsInfo{TotalType=PAN TotalTypeDesc=\"Parts - New\" TotalAdjustmentInfo{AdjustmentType=Discount "
       "TaxAdjustmentAmt=-5 TotalAdjustmentAmt=-5} TaxableAmt=0}",
       ""},
      {"PAS is the sublet parts type", {"PA", "PAS", {{"TTL_AMT", "40"}}},
       "PartsTotalsInfo{TotalType=PASL TotalTypeDesc=\"Parts - Sublet\" TotalAmt=40}", ""},
      {"PAT is the parts type", {"PA", "PAT", {{"TTL_AMT", "40"}}},
       "PartsTotalsInfo{TotalType=PA TotalTypeDesc=Parts TotalAmt=40}", ""},
      {"codes are upper-cased first", {"pa", "pan", {{"TTL_AMT", "1254"}}},
       "PartsTotalsInfo{TotalType=PAN TotalTypeDesc=\"Parts - New\" TotalAmt=1254}", ""},
      {"materials are other charges", {"MA", "MAPA", {{"TTL_AMT", "38"}}},
       "OtherChargesTotalsInfo{TotalType=MAPA TotalTypeDesc=\"Materials - Paint\" TotalAmt=38}", ""},
      {"sublet is other charges", {"OT", "OTSL", {{"TTL_AMT", "75"}}},
       "OtherChargesTotalsInfo{TotalType=OTSL TotalTypeDesc=\"Other - Sublet\" TotalAmt=75}", ""},
      {"a parts record is a parts block whatever its code", {"PA", "OTSL", {{"TTL_AMT", "75"}}},
       "PartsTotalsInfo{TotalType=OTSL TotalTypeDesc=\"Other - Sublet\" TotalAmt=75}", ""},
      {"towing", {"OT", "OTTW", {{"T_AMT", "125"}, {"TAX_AMT", "6.25"}, {"TTL_AMT", "125"}}},
       "OtherChargesTotalsInfo{TotalType=OTTW TotalTypeDesc=\"Other - Towing\" TaxableAmt=125 TaxTotalAmt=6.25 "
       "TotalAmt=125}",
       ""},
      {"storage", {"OT", "OTST", {{"NT_AMT", "90"}, {"TTL_AMT", "90"}}},
       "OtherChargesTotalsInfo{TotalType=OTST TotalTypeDesc=\"Other - Storage\" NonTaxableAmt=90 TotalAmt=90}", ""},
      {"additional costs", {"OT", "OTAC", {{"TTL_AMT", "40"}}},
       "OtherChargesTotalsInfo{TotalType=OTAC TotalTypeDesc=\"Other - Additional Costs\" TotalAmt=40}", ""},
      {"hazardous waste is the hazardous waste material", {"OT", "OTHW", {{"T_AMT", "5"}, {"TTL_AMT", "5"}}},
       "OtherChargesTotalsInfo{TotalType=MAHW TotalTypeDesc=\"Materials - Hazardous Waste\" TaxableAmt=5 TotalAmt=5}",
       ""},
      {"the lines of an other charge", {"OT", "OT2", {{"T_AMT", "330"}, {"TTL_AMT", "330"}}},
       "OtherChargesTotalsInfo{TotalType=OT2 TotalTypeDesc=\"User Defined Other Charge 2\" TaxableAmt=330 "
       "TotalAmt=330}",
       ""},
      // Money whose code BMS lacks stays in a block of its kind that a
      // receiver adds, the EMS code in the description.
      {"a labour code BMS lacks", {"LA", "lax", {{"TTL_AMT", "5"}}},
       "LaborTotalsInfo{TotalType=LAU TotalTypeDesc=\"User Defined Labor (EMS LAX)\" TotalAmt=5}",
       "warn /RepairTotalsInfo: STL subtotal LAX has no BMS total type; its amounts are carried as LAU \"User "
       "Defined Labor (EMS LAX)\"\n"},
      {"a parts code BMS lacks", {"PA", "PAZ", {{"TTL_AMT", "7"}}},
       "PartsTotalsInfo{TotalType=PAO TotalTypeDesc=\"Parts - Other (EMS PAZ)\" TotalAmt=7}",
       "warn /RepairTotalsInfo: STL subtotal PAZ has no BMS total type; its amounts are carried as PAO \"Parts - "
       "Other (EMS PAZ)\"\n"},
      {"a grand total without code", {"TOT", "", {{"T_AMT", "100"}, {"NT_AMT", "2"}, {"TTL_AMT", "102"}}},
       "SummaryTotalsInfo{TotalType=TOT TotalTypeDesc=Total NonTaxableAmt=2 TaxableAmt=100 TotalAmt=102}", ""},
      {"no code in another kind", {"OT", "", {{"TTL_AMT", "5"}}},
       "OtherChargesTotalsInfo{TotalType=OTAC TotalTypeDesc=\"Other - Additional Costs (EMS of kind OT without a "
       "code)\" TotalAmt=5}",
       "warn /RepairTotalsInfo: STL subtotal of kind OT without a code has no BMS total type; its amounts are "
       "carried as OTAC \"Other - Additional Costs (EMS of kind OT without a code)\"\n"},
  };
  // Each case starts from a bare "R" and a single record, so any block in the result comes from
  // that record alone.
  for (const Case& c : cases) {
    Node root = treeOf("R");
    std::vector<Note> notes = subtotals(root, withStl({c.record}));
    // For "all seven zero", blocks is "" and want is "R{RepairTotalsInfo}". For any other case the
    // blocks are wrapped, for example "R{RepairTotalsInfo{PartsTotalsInfo{...}}}".
    std::string want = std::string("R{RepairTotalsInfo") + (*c.blocks ? std::string("{") + c.blocks + "}" : "") + "}";
    EXPECT_EQ(textOf(root), want) << c.name;
    EXPECT_EQ(notesOf(notes), c.notes) << c.name;
  }
}

// The mapping's LaborTotalsInfo{TotalAmt=1} is replaced. The three record blocks go after the
// surviving SummaryTotalsInfo in record order, parts and labour interleaved as the records come,
// not grouped by kind.
TEST(Subtotals, NewBlocksFollowTheMappingsInRecordOrder) {
  Node root = treeOf("R{RepairTotalsInfo{SummaryTotalsInfo{TotalsDetailInfo{TotalAmt=9}} LaborTotalsInfo{TotalAmt=1}}}");
  subtotals(root, withStl({{"PA", "PAN", {{"TTL_AMT", "1"}}},
                           {"LA", "LAB", {{"TTL_AMT", "2"}}},
                           {"PA", "PAL", {{"TTL_AMT", "3"}}}}));
  std::string got;
  for (const Node& c : root.lastChild("RepairTotalsInfo")->Children)
    got += c.Name + "=" + (c.lastChild("TotalAmt") ? c.lastChild("TotalAmt")->Text : "") + " ";
  EXPECT_EQ(got, "SummaryTotalsInfo= PartsTotalsInfo=1 LaborTotalsInfo=2 PartsTotalsInfo=3 ");
}

// allZero treats an empty list, blank text, padded or signed zeros and a lone "." or "-" as zero.
// One non-zero value such as "0.01", or text that is no number such as "x", makes the whole list
// non-zero.
TEST(Subtotals, AllZero) {
  EXPECT_TRUE(allZero({}));
  EXPECT_TRUE(allZero({"", " 0 ", "0.00", "-0.00", ".", "-"}));
  EXPECT_FALSE(allZero({"0", "0.01"}));
  EXPECT_FALSE(allZero({"x"}));
}

TEST(Subtotals, UnwrapSummaryTotals) {
  // Three grand totals become three summary blocks in their order, each
  // with the total type it needs; the wrapper's other children go, and a
  // summary block built from the subtotal records stays as it is.
  Node t = treeOf(
      "RepairTotalsInfo{LaborTotalsInfo{TotalType=LAB} "
      "SummaryTotalsInfo{Stray=1 TotalsDetailInfo{TotalTypeDesc=\"Gross Total\" TotalAmt=2394.85} "
      "TotalsDetailInfo{TotalTypeDesc=Deductible TotalAmt=500} "
      "TotalsDetailInfo{TotalType=TOT TotalSubType=TT TotalTypeDesc=\"Net Total\" TotalAmt=1894.85}} "
      "SummaryTotalsInfo{TotalType=TOT TotalTypeDesc=Total TotalAmt=1}}");
  // The Stray child and the TotalsDetailInfo wrapper are dropped. Each detail becomes its own
  // SummaryTotalsInfo with TotalType=TOT put first, and the existing TotalSubType=TT is kept after
  // it. The record-built summary block keeps its place at the end.
  unwrapSummaryTotals(t);
  EXPECT_EQ(textOf(t),
            "RepairTotalsInfo{LaborTotalsInfo{TotalType=LAB} "
            "SummaryTotalsInfo{TotalType=TOT TotalTypeDesc=\"Gross Total\" TotalAmt=2394.85} "
            "SummaryTotalsInfo{TotalType=TOT TotalTypeDesc=Deductible TotalAmt=500} "
            "SummaryTotalsInfo{TotalType=TOT TotalSubType=TT TotalTypeDesc=\"Net Total\" TotalAmt=1894.85} "
            "SummaryTotalsInfo{TotalType=TOT TotalTypeDesc=Total TotalAmt=1}}");

  // A total that EMS left empty is only the mapping's description: no
  // block at all rather than a total without amount.
  Node hollow = treeOf(
      "RepairTotalsInfo{SummaryTotalsInfo{TotalsDetailInfo{TotalTypeDesc=Betterment} "
      "TotalsDetailInfo{TotalTypeDesc=\"Net Total\" TotalAmt=0}}}");
  // The Betterment detail has only a description, so it yields no block; "Net Total" with
  // TotalAmt=0 stays, because zero is still an amount.
  unwrapSummaryTotals(hollow);
  EXPECT_EQ(textOf(hollow), "RepairTotalsInfo{SummaryTotalsInfo{TotalType=TOT TotalTypeDesc=\"Net Total\" TotalAmt=0}}");
}

// The whole pipeline over the embedded schema: the grand totals that the
// mapping places come out as typed summary blocks, with no note, and the
// description-only ones are gone without one.
TEST(Subtotals, GrandTotalsSurviveTheTypedCheck) {
  // conform also adds EstimatorIDs{CurrentEstimatorID=UNKNOWN}, and it reorders the labour block's
  // children to TotalType, TotalTypeDesc, TotalAmt. The typed summary blocks end up after the
  // labour block.
  Node root = treeOf(
      "VehicleDamageEstimateAddRq{RepairTotalsInfo{SummaryTotalsInfo{"
      "TotalsDetailInfo{TotalTypeDesc=\"Gross Total\" TotalAmt=2394.85} "
      "TotalsDetailInfo{TotalTypeDesc=Betterment} "
      "TotalsDetailInfo{TotalTypeDesc=\"Net Total\" TotalAmt=1894.85}} "
      "LaborTotalsInfo{TotalAmt=5 TotalTypeDesc=\"Labor - Body\" TotalType=LAB}}}");
  // Notes outside RepairTotalsInfo may still appear, such as ones for the added estimator; only
  // notes under the totals would fail the test. Note paths start below the root name.
  for (const Note& n : conform(root)) EXPECT_FALSE(n.XPath.str().starts_with("/RepairTotalsInfo")) << n.Message;
  EXPECT_EQ(textOf(root),
            "VehicleDamageEstimateAddRq{EstimatorIDs{CurrentEstimatorID=UNKNOWN} RepairTotalsInfo{"
            "LaborTotalsInfo{TotalType=LAB TotalTypeDesc=\"Labor - Body\" TotalAmt=5} "
            "SummaryTotalsInfo{TotalType=TOT TotalTypeDesc=\"Gross Total\" TotalAmt=2394.85} "
            "SummaryTotalsInfo{TotalType=TOT TotalTypeDesc=\"Net Total\" TotalAmt=1894.85}}}");
}

// Each other charge's subtotal keeps its block through the typed check.
TEST(Subtotals, OtherChargeTotalsSurviveTheTypedCheck) {
  // The existing summary block is the estimate's own grand total and is expected to stay last,
  // after the record blocks.
  Node root = treeOf(
      "VehicleDamageEstimateAddRq{RepairTotalsInfo{SummaryTotalsInfo{TotalType=TOT TotalTypeDesc=Total TotalAmt=80}}}");
  std::vector<Stl> records;
  // These are the eight OT codes that each map to a BMS type; OTHW comes out as MAHW.
  for (const char* code : {"OTTW", "OTST", "OTAC", "OTHW", "OT1", "OT2", "OT3", "OT4"})
    records.push_back({"OT", code, {{"TTL_AMT", "10"}}});
  // MAX is a materials code with no BMS type. It produces the single note expected below, and its
  // block is carried as OTAC.
  records.push_back({"MA", "MAX", {{"TTL_AMT", "10"}}});
  EXPECT_EQ(subtotals(root, withStl(records)).size(), 1u);
  for (const Note& n : conform(root)) EXPECT_FALSE(n.XPath.str().starts_with("/RepairTotalsInfo")) << n.Message;
  std::string got;
  for (const Node& c : root.lastChild("RepairTotalsInfo")->Children)
    got += c.lastChild("TotalType")->Text + " ";
  EXPECT_EQ(got, "OTTW OTST OTAC MAHW OT1 OT2 OT3 OT4 OTAC TOT ");
}

// The grand totals are the estimate's own; each that its subtotals do not
// add up to is noted, to the cent.
TEST(GrandTotals, EachDifferenceFromTheSubtotalsIsNoted) {
  // Only the LAB and OTTW blocks count toward the expected sums; the LAT block does not. Gross is
  // 100 + 50 + 5 + 2.5 = 157.5 with taxes, or 150 without them, and tax is 5 + 2.5 = 7.5. Either
  // gross value passes without a note.
  const std::string blocks =
      "LaborTotalsInfo{TotalType=LAB TotalAmt=100 TaxTotalAmt=5} LaborTotalsInfo{TotalType=LAT TotalAmt=100} "
      "OtherChargesTotalsInfo{TotalType=OTTW TotalAmt=50 TaxTotalAmt=2.5}";
  struct Case {
    const char* name;
    const char* gross;
    const char* tax;
    const char* notes;
    // A case that leaves subtotals null uses the shared blocks; the tens-of-millions case brings
    // its own.
    const char* subtotals = nullptr;  // the blocks above when none
  } cases[] = {
      {"the subtotals and their taxes", "157.5", "7.5", ""},
      // Where a subtotal's amount already holds its tax.
      {"the subtotals alone", "150", "7.5", ""},
      {"a cent off each",
       "157.51", "7.49",
       "warn /RepairTotalsInfo/SummaryTotalsInfo: the estimate's gross total 157.51 (TTL.G_TTL_AMT) is 0.01 more "
       "than its subtotals and their taxes (157.50); the document keeps the estimate's own total\n"
       "warn /RepairTotalsInfo/SummaryTotalsInfo: the estimate's total tax 7.49 (TTL.G_TAX) is 0.01 less than the "
       "taxes of its subtotals (7.50); the document keeps the estimate's own total\n"},
      // Cents past what 32 bits hold, as a long is on Windows.
      {"amounts of tens of millions",
       "30000000.01", "0",
       "warn /RepairTotalsInfo/SummaryTotalsInfo: the estimate's gross total 30000000.01 (TTL.G_TTL_AMT) is 0.01 more "
       "than its subtotals and their taxes (30000000.00); the document keeps the estimate's own total\n",
       "LaborTotalsInfo{TotalType=LAB TotalAmt=21474836.48} LaborTotalsInfo{TotalType=LAR TotalAmt=8525163.52}"},
  };
  for (const Case& c : cases) {
    // The gross total goes in the summary block with TotalSubType=CE and the total tax in the one
    // with TotalSubType=T. The notes name them as TTL.G_TTL_AMT and TTL.G_TAX. In the last case
    // the labour amounts add up to 21474836.48 + 8525163.52 = 30000000.00; 2147483648 cents is one
    // past what a signed 32-bit integer holds.
    Node root = treeOf(std::string("R{RepairTotalsInfo{") + (c.subtotals ? c.subtotals : blocks) + " SummaryTotalsInfo{TotalType=TOT TotalSubType=CE TotalAmt=" +
                       c.gross + "} SummaryTotalsInfo{TotalType=TOT TotalSubType=T TotalAmt=" + c.tax + "}}}");
    EXPECT_EQ(notesOf(grandTotals(root)), c.notes) << c.name;
    // grandTotals only notes a difference and never rewrites a total, so the gross text must still
    // appear in the tree.
    EXPECT_EQ(textOf(root).find(c.gross) != std::string::npos, true) << c.name << ": the total stays";
  }
}

}  // namespace
}  // namespace bms
