// The conversion seen from the receiver's side over an estimate that holds
// every kind of value: nothing in it is lost without a note, and the
// document adds up on its own.
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "bms/field_text.h"
#include "bms/format.h"
#include "bms/mapping.h"
#include "bms/rules.h"
#include "bms/writer.h"
#include "apps/ostrel/convert/converted.h"
#include "apps/ostrel/convert/fidelity_set.h"
#include "apps/ostrel/convert/reach.h"
#include "ems/transaction.h"

namespace bms {
namespace {

// Converts the set once for the whole suite; every test reads the same transaction and document
// through the static pointers.
class Fidelity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // convertSet records its own failure and returns null; release hands ownership to set_, which
    // TearDownTestSuite deletes.
    set_ = convtest::convertSet("fidelity_src", [](const std::string& dir) {
            return convtest::writeFidelitySet(dir, "QC88120");
          }).release();
    ASSERT_NE(set_, nullptr);
    // tx_ and doc_ point into set_ and stay valid until it is deleted.
    tx_ = &set_->tx;
    doc_ = &set_->doc;
  }
  static void TearDownTestSuite() { delete set_; }

  static const Node& root() { return doc_->Root; }
  static std::vector<const Node*> all(const Node& e, std::string_view name) {
    std::vector<const Node*> out;
    for (const Node& c : e.Children)
      if (c.Name == name) out.push_back(&c);
    return out;
  }
  // Takes the last child of each name at every step; a missing step gives the empty string, which
  // num turns into 0.
  static std::string text(const Node* e, std::initializer_list<std::string_view> path) {
    for (std::string_view step : path) {
      if (!e) return "";
      e = e->lastChild(step);
    }
    return e ? e->Text.str() : "";
  }
  // std::stod throws if the text present is not a number.
  static double num(const Node* e, std::initializer_list<std::string_view> path) {
    std::string t = text(e, path);
    return t.empty() ? 0 : std::stod(t);
  }

  static convtest::Converted* set_;
  static ems::Transaction* tx_;
  static Document* doc_;
};

convtest::Converted* Fidelity::set_ = nullptr;
ems::Transaction* Fidelity::tx_ = nullptr;
Document* Fidelity::doc_ = nullptr;

// Rounds to the cent straight from the double, unlike convtest::cents, which first takes six
// decimals.
long cents(double v) { return std::lround(v * 100); }

TEST_F(Fidelity, EveryValueIsInTheDocumentOrANote) {
  // silent must be empty, and more than 100 values keeps the check from passing over a nearly
  // empty count.
  convtest::Reach r = convtest::reach(*tx_, *doc_);
  EXPECT_EQ(r.silent, std::vector<std::string>{});
  EXPECT_GT(r.values, 100);
}

// E-lines are the original estimate, S-lines carry their supplement.
TEST_F(Fidelity, LinesKeepTheirSupplement) {
  std::string got;
  for (const Node* line : all(root(), "DamageLineInfo"))
    got += text(line, {"LineNum"}) + ":" + text(line, {"SupplementNum"}) + text(line, {"EstimateVerCode"}) + " ";
  // LINE_IND E01 maps to supplement 0 and EM, S01 to 1 and SV, and S02 to 2 and SV; the document
  // as a whole is SV.
  EXPECT_EQ(got, "1:0EM 2:0EM 3:0EM 4:1SV 5:1SV 6:2SV ");
  EXPECT_EQ(text(&root(), {"DocumentInfo", "DocumentVer", "DocumentVerCode"}), "SV");
}

TEST_F(Fidelity, EveryProfileRecordAndSupplierHasItsBlock) {
  std::vector<std::string> rates;
  for (const Node* r : all(*root().lastChild("ProfileInfo"), "RateInfo")) rates.push_back(text(r, {"RateType"}));
  // RateInfo comes in the order labour, materials, parts and towing, not the order the tables were
  // written.
  EXPECT_EQ(rates, (std::vector<std::string>{"LAB", "LAR", "LAM", "MAPA", "MASH", "PAN", "PAL", "PAA", "OTTW"}));

  std::map<std::string, std::string> suppliers;
  for (const Node* s : all(*root().lastChild("AdminInfo"), "Supplier"))
    suppliers[text(s, {"Party", "OrgInfo", "IDInfo", "IDNum"})] = text(s, {"Party", "OrgInfo", "CompanyName"});
  EXPECT_EQ(suppliers.size(), 3u);
  int named = 0;
  for (const Node* line : all(root(), "DamageLineInfo")) {
    std::string ref = text(line, {"PartInfo", "NonOEM", "SupplierRefNum"});
    if (ref.empty()) continue;
    named++;
    EXPECT_TRUE(suppliers.count(ref)) << "line " << text(line, {"LineNum"}) << " names supplier " << ref;
  }
  // Only the recycled and aftermarket lines carry a supplier code.
  EXPECT_EQ(named, 2);  // the recycled and the aftermarket part
  // Index 3 is the fourth line, the recycled headlamp.
  const Node* recycled = all(root(), "DamageLineInfo")[3]->lastChild("PartInfo");
  EXPECT_EQ(text(recycled, {"NonOEM", "NonOEMPartNum"}), "LKQ-HL-7731");
  EXPECT_EQ(text(recycled, {"AfterMarketUsage"}), "OV");
}

TEST_F(Fidelity, EachTaxTypeHasItsCodeAndTiers) {
  // Index 7 is PAA, in the order checked above.
  const Node* paa = all(*root().lastChild("ProfileInfo"), "RateInfo")[7];
  std::string got;
  for (const Node* tax : all(*paa, "TaxInfo")) {
    got += text(tax, {"TaxType"}) + " " + text(tax, {"TaxableInd"});
    for (const Node* tier : all(*tax, "TaxTierInfo"))
      got += " [" + text(tier, {"TierNum"}) + " " + text(tier, {"Percentage"}) + " " + text(tier, {"ThresholdAmt"}) +
             " " + text(tier, {"SurchargeAmt"}) + "]";
    got += "\n";
  }
  // PAA pays GS at one 5 % tier; PS is false for it yet still lists both tiers, and zero
  // thresholds and surcharges come back empty.
  EXPECT_EQ(got, "GS true [1 5  ]\nPS false [1 9.975  ] [2 9.975 50000 25]\n");
}

TEST_F(Fidelity, SecondaryPointsOfImpactOnePerCode) {
  const Node* facts = root().lastChild("ClaimInfo")->lastChild("LossInfo")->lastChild("Facts");
  std::string got = text(facts, {"PrimaryPOI", "POICode"}) + " |";
  for (const Node* p : all(*facts, "SecondaryPOI")) got += " " + text(p, {"POICode"});
  EXPECT_EQ(got, "01 | 12 11");
}

// What a receiver checks before it pays: lines against subtotals, hours
// times rates against labour totals, taxable times rate per tax type
// against the taxes, and the subtotals against the grand totals.
TEST_F(Fidelity, TheDocumentAddsUp) {
  std::map<std::string, const Node*> rates;
  for (const Node* r : all(*root().lastChild("ProfileInfo"), "RateInfo")) rates[text(r, {"RateType"})] = r;
  std::vector<const Node*> lines = all(root(), "DamageLineInfo");
  const Node* totals = root().lastChild("RepairTotalsInfo");
  ASSERT_NE(totals, nullptr);

  double subtotalSum = 0, blockTax = 0;
  std::map<std::string, double> taxable;  // by tax type
  std::map<std::string, const Node*> taxOf;
  int blocks = 0;
  for (const Node& b : totals->Children) {
    // Every block except the summaries is a subtotal block, one per STL row.
    if (b.Name == "SummaryTotalsInfo") continue;
    blocks++;
    std::string type = text(&b, {"TotalType"});
    if (b.Name == "PartsTotalsInfo") {
      double sum = 0;
      for (const Node* l : lines)
        if (text(l, {"PartInfo", "PartType"}) == type) sum += num(l, {"PartInfo", "PartPrice"});
      // Discount adjustments are subtracted and all others added.
      for (const Node* a : all(b, "TotalAdjustmentInfo"))
        sum += (text(a, {"AdjustmentType"}) == "Discount" ? -1 : 1) * num(a, {"TotalAdjustmentAmt"});
      EXPECT_EQ(cents(sum), cents(num(&b, {"TotalAmt"}))) << type;
    }
    if (b.Name == "LaborTotalsInfo") {
      double hours = 0;
      for (const Node* l : lines)
        for (const char* block : {"LaborInfo", "RefinishLaborInfo"})
          if (text(l, {block, "LaborType"}) == type) hours += num(l, {block, "LaborHours"});
      EXPECT_EQ(cents(hours), cents(num(&b, {"TotalHours"}))) << type;
      ASSERT_TRUE(rates.count(type)) << type;
      // For LAB: 4.0 hours × 62.00 = 248.00.
      EXPECT_EQ(cents(hours * num(rates[type], {"RateTierInfo", "Rate"})), cents(num(&b, {"TotalAmt"}))) << type;
    }
    subtotalSum += num(&b, {"TotalAmt"});
    blockTax += num(&b, {"TaxTotalAmt"});
    ASSERT_TRUE(rates.count(type)) << type;
    for (const Node* tax : all(*rates[type], "TaxInfo")) {
      if (text(tax, {"TaxableInd"}) != "true") continue;
      // A block's taxable amount counts toward every tax type its rate record marks true, so PAA
      // counts toward GS alone.
      taxable[text(tax, {"TaxType"})] += num(&b, {"TaxableAmt"});
      taxOf[text(tax, {"TaxType"})] = tax;
    }
  }
  EXPECT_EQ(blocks, 7);

  std::map<std::string, double> summary;
  std::map<std::string, double> byDesc;
  for (const Node* s : all(*totals, "SummaryTotalsInfo")) {
    summary[text(s, {"TotalSubType"})] = num(s, {"TotalAmt"});
    byDesc[text(s, {"TotalTypeDesc"})] = num(s, {"TotalAmt"});
  }
  // Tiered tax: each tier's rate on the part of the taxable amount between
  // its threshold and the next.
  double taxSum = 0;
  std::map<std::string, double> taxByType;
  for (const auto& [type, amount] : taxable) {
    // The tiers come from the last rate record seen for that type.
    std::vector<const Node*> tiers = all(*taxOf[type], "TaxTierInfo");
    ASSERT_FALSE(tiers.empty()) << type;
    double tax = 0;
    for (size_t k = 0; k < tiers.size(); k++) {
      double from = num(tiers[k], {"ThresholdAmt"});
      // The last tier runs up to the taxable amount itself.
      double to = k + 1 < tiers.size() ? num(tiers[k + 1], {"ThresholdAmt"}) : amount;
      // With the subtotals as taxable amounts, PS is 1075.00 × 9.975 % = 107.23 in tier 1 and
      // max(0, 1075.00 − 50000) = 0 in tier 2, while GS is 1151.80 × 5 % = 57.59.
      tax += std::max(0.0, std::min(amount, to) - from) * num(tiers[k], {"Percentage"}) / 100;
    }
    // Each type is rounded to the cent before summing: 57.59 + 107.23 = 164.82.
    taxByType[type] = std::round(tax * 100) / 100;
    taxSum += taxByType[type];
  }
  EXPECT_EQ(cents(taxByType["GS"]), cents(byDesc["Goods and Services Tax"]));
  EXPECT_EQ(cents(taxSum), cents(summary["T"]));
  EXPECT_EQ(cents(blockTax), cents(summary["T"]));
  // Gross (CE) and net (TT) as real estimates type them.
  EXPECT_EQ(cents(subtotalSum + summary["T"]), cents(summary["CE"]));
  // 1316.62 − 500.00 = 816.62.
  EXPECT_EQ(cents(summary["CE"] - summary["D2"]), cents(summary["TT"]));
  EXPECT_EQ(cents(byDesc["Customer Responsibility"]), cents(summary["D2"]));
}

}  // namespace
}  // namespace bms
