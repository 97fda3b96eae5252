// A front-end estimate checked as a backend's importer checks it, from the
// written XML alone: every amount of the estimate sits in a totals block,
// so the category totals and their tax add up to the grand totals, and
// every line's money is where the line rules of importers look for it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps/ostrel/convert/converted.h"
#include "apps/ostrel/convert/fidelity_set.h"
#include "apps/ostrel/convert/front_end_set.h"
#include "apps/ostrel/convert/realistic_estimates.h"
#include "apps/ostrel/convert/realistic_set.h"

namespace bms {
namespace receiver {
namespace {

using convtest::all;
using convtest::cents;
using convtest::num;
using convtest::text;

std::unique_ptr<convtest::Converted> frontEnd(const std::string& name,
                                             const std::vector<std::vector<std::string>>& lines) {
  return convtest::convertSet(name, [&](const std::string& dir) { return convtest::writeFrontEnd(dir, lines); });
}

TEST(Receiver, EveryAmountIsInATotalsBlockThatAddsUp) {
  auto set = frontEnd("receiver_front", convtest::kFrontEndLines);
  ASSERT_NE(set, nullptr);
  Node root = convtest::readBack(set->doc);
  const Node* totals = root.lastChild("RepairTotalsInfo");
  ASSERT_NE(totals, nullptr);

  double amounts = 0, tax = 0;
  std::map<std::string, double> byType;
  std::string blocks;
  for (const Node& b : totals->Children) {
    if (b.Name == "SummaryTotalsInfo" || b.Name == "NumOfDamageLines") continue;
    amounts += num(&b, {"TotalAmt"});
    tax += num(&b, {"TaxTotalAmt"});
    byType[text(&b, {"TotalType"})] += num(&b, {"TotalAmt"});
    blocks += text(&b, {"TotalType"}) + " ";
  }
  EXPECT_EQ(blocks, "LAB LAR PAN OTTW OTST OTAC MAHW OT1 ");
  std::map<std::string, double> summary;
  for (const Node* s : all(*totals, "SummaryTotalsInfo")) summary[text(s, {"TotalSubType"})] = num(s, {"TotalAmt"});
  EXPECT_EQ(cents(tax), cents(summary["T"])) << "the tax of the blocks against the total tax";
  EXPECT_EQ(cents(amounts + tax), cents(summary["CE"])) << "the blocks and their tax against the gross total";

  // The other-charge lines are the OT1 subtotal.
  double lines = 0;
  for (const Node* line : all(root, "DamageLineInfo"))
    if (text(line, {"OtherChargesInfo", "OtherChargesType"}) == "OT1") lines += num(line, {"OtherChargesInfo", "Price"});
  EXPECT_EQ(cents(lines), cents(byType["OT1"]));
  for (const Note& n : set->doc.Notes)
    EXPECT_EQ(n.Message.find("has no BMS total type"), std::string::npos) << n.Message;
}

// Importers refuse a line whose PartPrice is not UnitPartPrice x Quantity;
// a line of quantity 0 carries its amount as PartPrice alone.
TEST(Receiver, EveryPartPriceIsItsUnitPriceTimesItsQuantity) {
  std::vector<std::vector<std::string>> lines = {
      {"1", "Fog lamp assy", "PAN", "81210-02130", "61.20", "61.20", "2", "LAB", "0.4", "24.80", "0", "F", "F"},
      {"2", "Clip", "PAN", "90467-10188", "3.25", "3.25", "3", "", "0", "0", "0", "F", "F"},
      {"3", "Wheel alignment (sublet)", "PAN", "", "325.00", "325.00", "0", "", "0", "0", "0", "F", "F"},
      {"4", "Bumper cover", "PAN", "52119-02958", "412.50", "412.50", "1", "LAB", "2.5", "155.00", "0", "F", "F"},
  };
  auto set = frontEnd("receiver_qty", lines);
  ASSERT_NE(set, nullptr);
  Node root = convtest::readBack(set->doc);
  std::string got;
  for (const Node* line : all(root, "DamageLineInfo")) {
    const Node* part = line->lastChild("PartInfo");
    ASSERT_NE(part, nullptr) << text(line, {"LineNum"});
    got += text(line, {"LineNum"}) + ":" + text(part, {"PartPrice"}) + " ";
    if (!part->lastChild("UnitPartPrice")) {
      EXPECT_EQ(num(part, {"Quantity"}), 0) << "line " << text(line, {"LineNum"}) << " has no unit price";
      continue;
    }
    EXPECT_EQ(cents(num(part, {"UnitPartPrice"}) * num(part, {"Quantity"})), cents(num(part, {"PartPrice"})))
        << "line " << text(line, {"LineNum"});
  }
  EXPECT_EQ(got, "1:122.4 2:9.75 3:325 4:412.5 ");
}

// A code left blank beside a price, an amount or a charge is the code of
// the subtotal the line belongs to, where the estimate's subtotals tell it;
// otherwise nothing is claimed and a note names the line and its money.
TEST(Receiver, ABlankCodeBesideMoneyIsItsSubtotalsOrNoted) {
  std::vector<std::vector<std::string>> lines = {
      {"1", "Front bumper cover", "", "04711-TBA-A00", "412.50", "412.50", "1", "LAB", "2.5", "155.00", "0", "F",
       "F"},
      {"2", "Straighten apron", "", "", "0.00", "0.00", "0", "", "1.0", "98.00", "0", "F", "F"},
      {"3", "Storage", "", "", "0.00", "0.00", "0", "", "0.0", "0.00", "90.00", "?", "F"},
      {"4", "Glass sublet", "", "", "0.00", "0.00", "0", "", "0.0", "0.00", "33.00", "F", "T"},
  };
  auto set = frontEnd("receiver_blank", lines);
  ASSERT_NE(set, nullptr);
  Node root = convtest::readBack(set->doc);
  std::vector<const Node*> got = all(root, "DamageLineInfo");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(text(got[0], {"PartInfo", "PartPrice"}), "412.5");
  EXPECT_EQ(text(got[0], {"PartInfo", "PartType"}), "PAN");  // the parts subtotal of its amount
  EXPECT_EQ(text(got[1], {"LaborInfo", "LaborAmt"}), "98");
  EXPECT_EQ(text(got[1], {"LaborInfo", "LaborType"}), "LAM");  // the profile's one rate at 98.00
  EXPECT_EQ(text(got[2], {"OtherChargesInfo", "Price"}), "90");
  EXPECT_EQ(text(got[2], {"OtherChargesInfo", "OtherChargesType"}), "OTST");  // the one untaxed charge subtotal
  EXPECT_EQ(got[3]->lastChild("OtherChargesInfo"), nullptr);
  std::string notes;
  for (const Note& n : set->doc.Notes)
    if (n.Message.starts_with("line ")) notes += n.Message.substr(0, n.Message.find_first_of(";,")) + "\n";
  EXPECT_EQ(notes,
            "line 2: LIN.MOD_LBR_TY is blank\n"
            "line 3: LIN.MISC_SUBLT \"?\" says neither sublet nor not\n"
            "line 4: EMS says only that the charge of 33 is not sublet\n"
            "line 1: LIN.PART_TYPE is blank\n"
            "line 3: EMS does not say what the charge of 90 is\n");
}

// Every line re-adds to the totals block of its own type: the charge, part
// and labour amounts of the lines of each OtherChargesType, PartType and
// LaborType against that type's block (its taxable and non-taxable amount,
// or its total with or without its tax, each before the block's discounts
// and markups). The failures of each estimate are printed; every estimate
// here has totals that agree with its lines, so none may fail.
TEST(Receiver, LinesReAddToTheTotalOfTheirType) {
  int k = 0;
  for (const convtest::RealisticEstimate& f : convtest::realisticEstimates()) {
    auto got = convtest::receive(f, "readd_" + std::to_string(k++));
    if (!got) continue;  // the failure is said
    const Node& root = got->root;
    std::map<std::string, long> lines;  // "part PAN" and the like
    for (const Node* line : all(root, "DamageLineInfo")) {
      if (const Node* c = line->lastChild("OtherChargesInfo"))
        lines["charge " + text(c, {"OtherChargesType"})] += cents(num(c, {"Price"}));
      if (const Node* p = line->lastChild("PartInfo"))
        lines["part " + text(p, {"PartType"})] += cents(num(p, {"PartPrice"}));
      for (const char* labour : {"LaborInfo", "RefinishLaborInfo"})
        if (const Node* l = line->lastChild(labour)) lines["labour " + text(l, {"LaborType"})] += cents(num(l, {"LaborAmt"}));
    }
    std::map<std::string, std::vector<long>> totals;  // type -> the amounts a line sum may be
    if (const Node* t = root.lastChild("RepairTotalsInfo"))
      for (const Node& b : t->Children) {
        if (b.Name == "SummaryTotalsInfo") continue;
        long split = cents(num(&b, {"TaxableAmt"}) + num(&b, {"NonTaxableAmt"})), whole = cents(num(&b, {"TotalAmt"}));
        // The block's discounts came off its lines, its markups on top.
        long adjusted = 0;
        for (const Node* a : all(b, "TotalAdjustmentInfo"))
          adjusted += (text(a, {"AdjustmentType"}) == "Discount" ? -1 : 1) *
                      std::labs(cents(num(a, {"TotalAdjustmentAmt"})));
        long untaxed = whole - cents(num(&b, {"TaxTotalAmt"}));
        totals[text(&b, {"TotalType"})] = {split,           whole,           untaxed,
                                           split - adjusted, whole - adjusted, untaxed - adjusted};
      }
    std::map<std::string, int> failures;  // by kind
    std::string said;
    for (const auto& [key, sum] : lines) {
      if (sum == 0) continue;
      std::string type = key.substr(key.find(' ') + 1);
      auto it = totals.find(type);
      bool adds = it != totals.end() && std::find(it->second.begin(), it->second.end(), sum) != it->second.end();
      if (adds) continue;
      failures[key.substr(0, key.find(' '))]++;
      said += fmt::format("  {}: lines {:.2f}, {}\n", key, sum / 100.0,
                          it == totals.end() ? "no totals block" : fmt::format("total {:.2f}", it->second[0] / 100.0));
    }
    std::printf("%s: re-add failures: charge %d, part %d, labour %d\n%s", f.name.c_str(), failures["charge"], failures["part"],
                failures["labour"], said.c_str());
    EXPECT_EQ(said, "") << f.name;
  }
}

}  // namespace
}  // namespace receiver
}  // namespace bms
