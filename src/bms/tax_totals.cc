// The tax of each labour, parts and other-charges total by tax type and
// tier, as real estimates report it in TotalTaxInfo: the block's taxable
// amount against the tax blocks of the rate of its type, each tier's
// percentage on the part of the amount between its threshold and the
// next, and the GST of the profile's Canadian tax for a taxable rate that
// does not carry the GST as a type of its own. The amounts are given only
// where they add up to the tax EMS states for the block; otherwise a note
// says that the tax cannot be checked from the rates.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/decimal.h"
#include "bms/conform.h"
#include "bms/conform_internal.h"
#include "bms/format.h"
#include "bms/rules.h"

namespace bms {

namespace {

struct TierTax {
  std::string type;
  std::string tier;
  int64_t cents;
};

std::string textOf(const Node& e, std::string_view name) {
  const Node* c = e.lastChild(name);
  return c ? c->Text.str() : std::string();
}

// Amounts in cents and percentages in ten-thousandths (EMS gives four
// decimals) are whole numbers, so a tax is exact before its one rounding
// to the cent, a half away from zero: 171.00 at 5.5 % is 9.41, where the
// binary product 9.404999... would give 9.40.
int64_t taxCents(int64_t amountCents, double percentage) {
  int64_t product = amountCents * std::llround(percentage * 10000);
  int64_t whole = (std::llabs(product) + 500000) / 1000000;
  return product < 0 ? -whole : whole;
}

// Whether a tax block applies, as the rate rules will decide when it says
// nothing itself: a tier with a percentage above zero makes it apply.
bool applies(const Node& tax) {
  if (const Node* ind = tax.lastChild("TaxableInd")) return ind->Text == "true";
  for (const Node& t : tax.Children)
    if (t.Name == "TaxTierInfo" && number(t, "Percentage") > 0) return true;
  return false;
}

// A credit (a negative taxable amount) reverses the tax its size would
// bear: the tiers cut the size, and each tier's tax takes the amount's sign.
void addTiers(const Node& tax, const std::string& type, double amount, std::vector<TierTax>& out) {
  std::vector<const Node*> tiers;
  for (const Node& t : tax.Children)
    if (t.Name == "TaxTierInfo" && t.lastChild("Percentage")) tiers.push_back(&t);
  const int64_t size = std::llabs(cents(amount)), sign = amount < 0 ? -1 : 1;
  for (size_t k = 0; k < tiers.size(); k++) {
    int64_t from = cents(number(*tiers[k], "ThresholdAmt"));
    int64_t to = k + 1 < tiers.size() ? cents(number(*tiers[k + 1], "ThresholdAmt")) : std::numeric_limits<int64_t>::max();
    int64_t part = std::max<int64_t>(0, std::min(size, to) - from);
    int64_t tax = taxCents(sign * part, number(*tiers[k], "Percentage"));
    if (tax == 0) continue;
    std::string tier = textOf(*tiers[k], "TierNum");
    out.push_back({type, tier.empty() ? "1" : tier, tax});
  }
}

std::vector<TierTax> taxOf(const Node& rate, const Node* canadian, double amount) {
  std::vector<TierTax> out;
  std::string rateType = textOf(rate, "RateType");
  bool taxed = textOf(rate, "TaxableInd") == "true", gst = false;
  for (const Node& tax : rate.Children) {
    if (tax.Name != "TaxInfo" || !applies(tax)) continue;
    std::string type = textOf(tax, "TaxType");
    if (type.empty()) type = defaultTaxType(rateType);
    taxed = true;
    gst = gst || type == "GS";
    addTiers(tax, type, amount, out);
  }
  if (taxed && !gst && canadian && textOf(*canadian, "TaxableInd") == "true") {
    if (int64_t tax = taxCents(cents(amount), number(*canadian, "GoodsServicesTaxRate")); tax != 0)
      out.push_back({"GS", "1", tax});
  }
  return out;
}

}  // namespace

std::vector<Note> taxTotals(Node& root) {
  std::vector<Note> notes;
  Node* totals = root.lastChild("RepairTotalsInfo");
  Node* profile = root.lastChild("ProfileInfo");
  if (!totals) return notes;
  const Node* canadian = profile ? profile->lastChild("CanadianTax") : nullptr;
  for (Node& block : totals->Children) {
    if (block.Name != "LaborTotalsInfo" && block.Name != "PartsTotalsInfo" && block.Name != "OtherChargesTotalsInfo")
      continue;
    std::string stated = textOf(block, "TaxTotalAmt");
    if (allZero({stated})) continue;
    std::string type = textOf(block, "TotalType");
    const Node* rate = nullptr;
    if (profile)
      for (const Node& r : profile->Children)
        if (r.Name == "RateInfo" && textOf(r, "RateType") == type) rate = &r;
    std::vector<TierTax> taxes;
    if (rate) taxes = taxOf(*rate, canadian, number(block, "TaxableAmt"));
    int64_t sum = 0;
    for (const TierTax& t : taxes) sum += t.cents;
    // Each amount is rounded to the cent on its own, so n of them may
    // differ from the stated total by less than (n + 1) / 2 cents.
    int64_t total = cents(number(block, "TaxTotalAmt"));
    if (!rate) {
      notes.push_back({"warn", "/RepairTotalsInfo/" + block.Name,
                       fmt::format("no rate of the profile has the type {}, so the tax {} of its subtotal cannot be "
                                   "checked; no tax per type is given",
                                   type, centsText(total))});
      continue;
    }
    if (taxes.empty() || 2 * std::llabs(sum - total) >= static_cast<int64_t>(taxes.size()) + 1) {
      notes.push_back({"warn", "/RepairTotalsInfo/" + block.Name,
                       fmt::format("the tax {} of subtotal {} is not its taxable amount times the tax percentages "
                                   "of the {} rate ({}); no tax per type is given",
                                   centsText(total), type, type, centsText(sum))});
      continue;
    }
    for (const TierTax& t : taxes) {
      Node& info = block.addChild("TotalTaxInfo");
      set(info, "TaxType", t.type);
      set(info, "TierNum", t.tier);
      // Trimmed like every other amount of the document (6.25, 4.5).
      set(info, "TaxAmt", base::Decimal::Parse(centsText(t.cents))->String());
    }
  }
  return notes;
}

}  // namespace bms
