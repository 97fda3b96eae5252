// The tax of an estimate checked as a receiver checks it, from the written
// XML alone: for every labour, parts and other-charges total, its taxable
// amount times the tax percentages of the rate of its type (and the GST of
// the profile's Canadian tax) gives its TaxTotalAmt to the cent, and each
// tax type's amount in TotalTaxInfo is that type's share. The sets are
// written with the dBase writer in the shapes estimating systems export:
// rates that say they are taxable and carry their own percentage but name
// no tax type, beside a tax table that declares the types.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/ostrel/convert/converted.h"
#include "base/text.h"
#include "apps/ostrel/convert/realistic_set.h"

namespace bms {
// A namespace of its own: the test files are compiled together.
namespace tax_check {
namespace {

// ---- The receiver.

using convtest::readBack;

using convtest::all;
using convtest::cents;
using convtest::num;
using convtest::text;

// The tax of amount under one tax block: each tier's percentage on the part
// of the amount between its threshold and the next. A credit reverses the
// tax its size would bear.
double tieredTax(const Node& tax, double amount) {
  std::vector<const Node*> tiers = all(tax, "TaxTierInfo");
  const double size = std::fabs(amount);
  double out = 0;
  for (size_t k = 0; k < tiers.size(); k++) {
    double from = num(tiers[k], {"ThresholdAmt"});
    double to = k + 1 < tiers.size() ? num(tiers[k + 1], {"ThresholdAmt"}) : size;
    out += std::max(0.0, std::min(size, to) - from) * num(tiers[k], {"Percentage"}) / 100;
  }
  return amount < 0 ? -out : out;
}

struct Reconciled {
  int blocks = 0;        // totals blocks with a stated tax
  int perTypeBlocks = 0;  // of those, blocks giving the tax per type
  std::string failures;
};

// Every totals block that states its tax, checked against the rates.
Reconciled reconcile(const Node& root) {
  Reconciled r;
  const Node* profile = root.lastChild("ProfileInfo");
  const Node* totals = root.lastChild("RepairTotalsInfo");
  if (!profile || !totals) {
    r.failures = "no profile or no repair totals\n";
    return r;
  }
  const Node* canadian = profile->lastChild("CanadianTax");
  for (const Node& b : totals->Children) {
    if (b.Name == "SummaryTotalsInfo" || !b.lastChild("TaxTotalAmt")) continue;
    r.blocks++;
    std::string type = text(&b, {"TotalType"});
    const Node* rate = nullptr;
    for (const Node* candidate : all(*profile, "RateInfo"))
      if (text(candidate, {"RateType"}) == type) rate = candidate;
    if (!rate) {
      r.failures += type + ": no rate of that type\n";
      continue;
    }
    double taxable = num(&b, {"TaxableAmt"});
    std::map<std::string, double> byType;
    bool taxed = text(rate, {"TaxableInd"}) == "true";
    for (const Node* tax : all(*rate, "TaxInfo")) {
      if (text(tax, {"TaxableInd"}) != "true") continue;
      taxed = true;
      byType[text(tax, {"TaxType"})] += tieredTax(*tax, taxable);
    }
    if (taxed && !byType.count("GS") && canadian && text(canadian, {"TaxableInd"}) == "true")
      byType["GS"] += taxable * num(canadian, {"GoodsServicesTaxRate"}) / 100;
    double tax = 0;
    for (const auto& [t, amount] : byType) tax += amount;
    if (cents(tax) != cents(num(&b, {"TaxTotalAmt"})))
      r.failures += fmt::format("{}: {} x the rate's percentages is {:.2f}, TaxTotalAmt {}\n", type, taxable, tax,
                                text(&b, {"TaxTotalAmt"}));
    std::vector<const Node*> given = all(b, "TotalTaxInfo");
    if (given.empty()) continue;
    r.perTypeBlocks++;
    std::map<std::string, double> stated;
    for (const Node* g : given) {
      stated[text(g, {"TaxType"})] += num(g, {"TaxAmt"});
      // Amounts are written trimmed, the tax of a type as every other.
      if (std::string t = text(g, {"TaxAmt"}); t.find('.') != std::string::npos && t.back() == '0')
        r.failures += type + ": TaxAmt " + t + " is not trimmed\n";
    }
    for (const auto& [t, amount] : byType)
      if (cents(amount) != cents(stated[t]))
        r.failures += fmt::format("{}: type {} is {:.2f}, TotalTaxInfo says {:.2f}\n", type, t, amount, stated[t]);
    if (stated.size() != byType.size()) r.failures += type + ": TotalTaxInfo names other types\n";
  }
  return r;
}

// ---- The sets.

struct Shape {
  const char* name;
  std::vector<std::string_view> pftFields;
  std::vector<std::string> pft;  // empty: no tax table
  std::string ownPct;             // the rates' own percentage
  bool gst;                       // the profile header's GST at 5 %
  // STL rows: TTL_TYPE, TTL_TYPECD, T_AMT, TAX_AMT, TTL_AMT
  std::vector<std::vector<std::string>> stl;
  std::string labourPct = "";  // the labour rates' own percentage, when not ownPct
  std::string subletPct = "";  // the profile header's sublet tax; empty: untaxed
  std::string namedType = "";  // the one tax type the labour and part rates name
};

bool writeTaxSet(const std::string& dir, const Shape& s) {
  using convtest::writeTable;
  std::string p = dir + "/TAX1";
  bool ok = convtest::writeRealisticSet(dir, "TAX1", 3);
  ok = ok && writeTable(p + ".PFH",
                        {"ID_PRO_NAM:C40", "TAX_GST_IN:L", "TAX_GST_RT:N8.4", "TAX_SUB_IN:L", "TAX_SUB_RT:N8.4"},
                        {{"Standard", s.gst ? "T" : "F", s.gst ? "5.0000" : "0.0000", s.subletPct.empty() ? "F" : "T",
                          s.subletPct.empty() ? "0.0000" : s.subletPct}});
  const std::string& labour = s.labourPct.empty() ? s.ownPct : s.labourPct;
  ok = ok && writeTable(p + ".PFL",
                        {"LBR_TYPE:C4", "LBR_DESC:C20", "LBR_RATE:N6.2", "LBR_TAX_IN:L", "LBR_TAXP:N8.4",
                         "LBR_TX_TY1:C2", "LBR_TX_IN1:C1"},
                        {{"LAB", "Body", "62.00", "T", labour, s.namedType, s.namedType.empty() ? "" : "T"},
                         {"LAR", "Refinish", "62.00", "T", labour, s.namedType, ""}});
  ok = ok && writeTable(p + ".PFP", {"PRT_TYPE:C4", "PRT_TAX_IN:L", "PRT_TAX_RT:N8.4", "PRT_TX_TY1:C2"},
                        {{"PAN", "T", s.ownPct, s.namedType}});
  ok = ok && writeTable(p + ".PFM", {"MATL_TYPE:C4", "CAL_LBRRTE:N6.2", "TAX_IND:L", "MAT_TAXP:N8.4"},
                        {{"MAPA", "38.00", "T", s.ownPct}});
  std::string pft = p + ".PFT";
  if (s.pft.empty())
    std::filesystem::remove(pft);
  else
    ok = ok && writeTable(pft, s.pftFields, {s.pft});
  ok = ok && writeTable(p + ".STL", {"TTL_TYPE:C4", "TTL_TYPECD:C4", "T_AMT:N9.2", "TAX_AMT:N9.2", "TTL_AMT:N9.2"},
                        s.stl);
  return ok;
}

const std::vector<std::string_view> kOneType = {"TAX_TYPE1:C2", "TY1_TIER1:N2", "TY1_THRES1:N7.2", "TY1_RATE1:N8.4"};
const std::vector<std::string_view> kTwoTypes = {"TAX_TYPE1:C2", "TY1_TIER1:N2", "TY1_RATE1:N8.4",
                                                 "TAX_TYPE2:C2", "TY2_TIER1:N2", "TY2_RATE1:N8.4"};

const Shape kShapes[] = {
    // A sales tax that the tax table declares and no rate names.
    {"one type named by no rate",
     kOneType,
     {"ST", "1", "0.00", "6.2500"},
     "6.2500",
     false,
     {{"LA", "LAB", "744.00", "46.50", "790.50"},
      {"LA", "LAR", "372.00", "23.25", "395.25"},
      {"PA", "PAN", "951.26", "59.45", "1010.71"},
      {"MA", "MAPA", "249.60", "15.60", "265.20"}}},
    // A state and a local tax, 6.25 % and 1.75 %: parts pay both, their
    // rate carrying the sum, and labour only the state tax.
    {"two types",
     kTwoTypes,
     {"ST", "1", "6.2500", "LO", "1", "1.7500"},
     "8.0000",
     false,
     {{"LA", "LAB", "1000.00", "62.50", "1062.50"}, {"PA", "PAN", "1307.60", "104.61", "1412.21"}},
     "6.2500"},
    // A credit subtotal under the same two taxes: its tax is reversed, tier
    // by tier (6.25 % and 1.75 % of -75.00 are -4.69 and -1.31).
    {"a credit under two types",
     kTwoTypes,
     {"ST", "1", "6.2500", "LO", "1", "1.7500"},
     "8.0000",
     false,
     {{"PA", "PAN", "-75.00", "-6.00", "-81.00"}, {"LA", "LAB", "100.00", "6.25", "106.25"}},
     "6.2500"},
    // Quebec: the GST in the profile header, the provincial tax in the tax
    // table, and the rates' own percentage the sum of both, the sublet's too.
    {"GST with a provincial type",
     kOneType,
     {"PS", "1", "0.00", "9.9750"},
     "14.9750",
     true,
     {{"LA", "LAB", "2317.26", "347.01", "2664.27"},
      {"PA", "PAN", "400.00", "59.90", "459.90"},
      {"OT", "OTSL", "120.00", "17.97", "137.97"}},
     "",
     "14.9750"},
    // No tax table: the rates' own percentage is all there is.
    {"own percentage only",
     {},
     {},
     "5.5000",
     false,
     {{"LA", "LAB", "496.00", "27.28", "523.28"}, {"PA", "PAN", "1254.00", "68.97", "1322.97"}}},
    // The rates name their type, which the absent tax table cannot give
    // tiers: their own percentage is its tier.
    {"named type without a tax table",
     {},
     {},
     "6.2500",
     false,
     {{"LA", "LAB", "744.00", "46.50", "790.50"},
      {"LA", "LAR", "372.00", "23.25", "395.25"},
      {"PA", "PAN", "951.26", "59.45", "1010.71"}},
     "",
     "",
     "ST"},
    // A tax of half a cent is rounded away from zero, on a charge and on a
    // credit alike: 5.5 % of 171.00 is 9.405, so 9.41.
    {"half a cent",
     kOneType,
     {"ST", "1", "0.00", "5.5000"},
     "5.5000",
     false,
     {{"PA", "PAN", "171.00", "9.41", "180.41"}, {"LA", "LAB", "-171.00", "-9.41", "-180.41"}}},
};

class TaxShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(TaxShapes, TheReceiverCanCheckEveryTax) {
  const Shape& shape = GetParam();
  std::string dir = std::string("tax_") + shape.name;
  std::replace(dir.begin(), dir.end(), ' ', '_');
  auto set = convtest::convertSet(dir, [&](const std::string& d) { return writeTaxSet(d, shape); });
  ASSERT_NE(set, nullptr);
  Node root = readBack(set->doc);
  Reconciled r = reconcile(root);
  EXPECT_EQ(r.failures, "") << shape.name;
  EXPECT_EQ(r.blocks, int(shape.stl.size())) << shape.name;
  EXPECT_EQ(r.perTypeBlocks, r.blocks) << shape.name << ": every block gives its tax per type";
  for (const Note& n : set->doc.Notes) {
    EXPECT_EQ(n.Message.find("applies to no rate"), std::string::npos) << shape.name << ": " << n.Message;
    EXPECT_EQ(n.Message.find("no tax per type"), std::string::npos) << shape.name << ": " << n.Message;
  }
}

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

INSTANTIATE_TEST_SUITE_P(Shapes, TaxShapes, ::testing::ValuesIn(kShapes));

// The rate's own percentage sits under the rate as the tier of its tax
// when there is no tax table, with the default type of its rate.
TEST(TaxNotes, OwnPercentageIsTheTierOfTheRatesTax) {
  auto set = convtest::convertSet("tax_own", [](const std::string& dir) { return writeTaxSet(dir, kShapes[4]); });
  ASSERT_NE(set, nullptr);
  std::string got;
  for (const Node* rate : all(*set->doc.Root.lastChild("ProfileInfo"), "RateInfo"))
    for (const Node* tax : all(*rate, "TaxInfo"))
      got += text(rate, {"RateType"}) + ":" + text(tax, {"TaxType"}) + " " + text(tax, {"TaxableInd"}) + " " +
             text(tax, {"TaxTierInfo", "TierNum"}) + " " + text(tax, {"TaxTierInfo", "Percentage"}) + "\n";
  EXPECT_EQ(got, "LAB:DL true 1 5.5\nLAR:DL true 1 5.5\nMAPA:MA true 1 5.5\nPAN:PG true 1 5.5\n");
}

// A tax type that no rate pays keeps its note and is in no rate.
TEST(TaxNotes, ATypeThatAppliesToNothingKeepsItsNote) {
  Shape untaxed = kShapes[0];
  auto set = convtest::convertSet("tax_none", [&](const std::string& dir) {
    std::string p = dir + "/TAX1";
    return writeTaxSet(dir, untaxed) &&
           convtest::writeTable(p + ".PFL", {"LBR_TYPE:C4", "LBR_RATE:N6.2", "LBR_TAX_IN:L", "LBR_TAXP:N8.4"},
                                {{"LAB", "62.00", "F", "6.2500"}}) &&
           convtest::writeTable(p + ".PFP", {"PRT_TYPE:C4", "PRT_TAX_IN:L"}, {{"PAN", "F"}}) &&
           convtest::writeTable(p + ".PFM", {"MATL_TYPE:C4", "TAX_IND:L"}, {{"MAPA", "F"}}) &&
           convtest::writeTable(p + ".STL", {"TTL_TYPE:C4", "TTL_TYPECD:C4", "T_AMT:N9.2", "TTL_AMT:N9.2"},
                                {{"LA", "LAB", "744.00", "744.00"}});
  });
  ASSERT_NE(set, nullptr);
  int noted = 0;
  for (const Note& n : set->doc.Notes)
    noted += n.Message == "PFT tax type 1 (ST) applies to no rate of the profile; its tiers are not carried";
  EXPECT_EQ(noted, 1);
  for (const Node* rate : all(*set->doc.Root.lastChild("ProfileInfo"), "RateInfo"))
    EXPECT_EQ(rate->lastChild("TaxInfo"), nullptr) << text(rate, {"RateType"});
}

// A stated tax that the rates do not give is said so, and no per-type
// amounts are made up for it.
TEST(TaxNotes, ATaxTheRatesDoNotGiveIsNoted) {
  Shape wrong = kShapes[0];
  wrong.stl = {{"LA", "LAB", "744.00", "50.00", "794.00"}};
  auto set = convtest::convertSet("tax_wrong", [&](const std::string& dir) { return writeTaxSet(dir, wrong); });
  ASSERT_NE(set, nullptr);
  std::string notes;
  for (const Note& n : set->doc.Notes)
    if (n.XPath == "/RepairTotalsInfo/LaborTotalsInfo") notes += fmt::format("{} {}\n", n.Severity, n.Message);
  EXPECT_EQ(notes,
            "warn the tax 50.00 of subtotal LAB is not its taxable amount times the tax percentages of the LAB "
            "rate (46.50); no tax per type is given\n");
  EXPECT_EQ(set->doc.Root.lastChild("RepairTotalsInfo")->lastChild("LaborTotalsInfo")->lastChild("TotalTaxInfo"),
            nullptr);
}

}  // namespace
}  // namespace tax_check
}  // namespace bms
