#include "bms/profile_rates.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "bms/conform_internal.h"
#include "bms/field_text.h"
#include "bms/format.h"
#include "bms/rules.h"

namespace bms {

namespace {

constexpr int kTaxTypes = 6;  // TAX_TYPE1..6 of the tax table
constexpr int kTiers = 5;     // TYn_TIER1..5 of each type

// The fields of a rate record that name its tax types and whether each
// applies: TYPEn and INn for n from 1 to count.
// The rate's own taxability and percentage apply when it names no type.
struct TaxFields {
  std::string_view kind;
  std::string_view type;
  std::string_view ind;
  int count;
  std::string_view taxable, percentage;
};
constexpr TaxFields kRateTaxes[] = {
    {"PFL", "LBR_TX_TY", "LBR_TX_IN", 5, "LBR_TAX_IN", "LBR_TAXP"},
    {"PFM", "MAT_TX_TY", "MAT_TX_IN", 5, "TAX_IND", "MAT_TAXP"},
    {"PFP", "PRT_TX_TY", "PRT_TX_IN", 5, "PRT_TAX_IN", "PRT_TAX_RT"},
};

// A rate that EMS keeps outside records of its own: the rate type field
// of the other-charges profile (or, when blank, the BMS rate type of its
// slot), its tax types there, and its tax and discount in the header.
struct OtherRate {
  std::string_view typeField;  // PFO
  std::string_view slotType;
  std::string_view taxType, taxInd;  // PFO, TYn / INn
  std::string_view taxable, taxRate, discount;  // PFH
};
constexpr OtherRate kOtherRates[] = {
    {"TX_TOW_TY", "OTTW", "TOW_T_TY", "TOW_T_IN", "TAX_TOW_IN", "TAX_TOW_RT", "ADJ_TOWDIS"},
    {"TX_STOR_TY", "OTST", "STOR_T_TY", "STOR_T_IN", "TAX_STR_IN", "TAX_STR_RT", "ADJ_STRDIS"},
    {"", "OTSL", "", "", "TAX_SUB_IN", "TAX_SUB_RT", ""},
};

std::string code(std::string text) { return base::ToUpper(base::TrimSpace(text)); }

std::string numbered(std::string_view prefix, int n) { return fmt::format("{}{}", prefix, n); }

// Whether type m of the tax table has a tier with any value.
bool hasTiers(const ems::Transaction& tx, const ems::Record& pft, int m) {
  for (const auto& [name, v] : pft.Values)
    if (name.starts_with(fmt::format("TY{}_", m)) && !allZero({fieldText(tx, "PFT", pft, name)})) return true;
  return false;
}

// The types of the tax table that have tiers, with their numbers 1 to 6.
std::vector<std::pair<int, std::string>> profileTaxTypes(const ems::Transaction& tx) {
  std::vector<std::pair<int, std::string>> out;
  const ems::Record* pft = tx.Record("PFT", 0);
  if (!pft) return out;
  for (int m = 1; m <= kTaxTypes; m++) {
    std::string type = code(fieldText(tx, "PFT", *pft, numbered("TAX_TYPE", m)));
    if (!type.empty() && hasTiers(tx, *pft, m)) out.push_back({m, type});
  }
  return out;
}

// The tiers of the first type of the tax table named like type.
void addTiers(Node& tax, const ems::Transaction& tx, const std::string& type) {
  const ems::Record* pft = tx.Record("PFT", 0);
  if (!pft) return;
  for (int m = 1; m <= kTaxTypes; m++) {
    if (code(fieldText(tx, "PFT", *pft, numbered("TAX_TYPE", m))) != type) continue;
    for (int k = 1; k <= kTiers; k++) {
      auto part = [&](std::string_view what) {
        return fieldText(tx, "PFT", *pft, fmt::format("TY{}_{}{}", m, what, k));
      };
      std::string tier = part("TIER"), thres = part("THRES"), rate = part("RATE"), sur = part("SUR");
      if (allZero({tier, thres, rate, sur})) continue;
      Node& t = tax.addChild("TaxTierInfo");
      set(t, "TierNum", allZero({tier}) ? std::to_string(k) : tier);
      // A rate that does not read as a number is noted with its field and
      // given to no tier; a blank one is a tier at 0 %.
      auto raw = pft->Values.find(fmt::format("TY{}_RATE{}", m, k));
      bool unreadable = raw != pft->Values.end() && !notA(tx, "PFT", raw->first, raw->second).empty();
      if (!unreadable) set(t, "Percentage", rate.empty() ? "0" : rate);
      if (!allZero({thres})) set(t, "ThresholdAmt", thres);
      if (!allZero({sur})) set(t, "SurchargeAmt", sur);
    }
    return;
  }
}

// A percentage in ten-thousandths of a per cent, the precision EMS keeps;
// 0 for a text that is not a number.
int64_t tenThousandths(std::string_view text) {
  text = base::TrimSpace(text);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return std::llround(v * 10000);
}

// The percentage of a tax block's first tier.
int64_t firstTier(const Node& tax) {
  for (const Node& t : tax.Children)
    if (t.Name == "TaxTierInfo")
      if (const Node* p = t.lastChild("Percentage")) return tenThousandths(p->Text);
  return 0;
}

// Of the tax table's blocks, those a rate that names no type pays. A rate
// that states its own percentage pays the types whose percentages add up
// to it, with or without the profile's GST when the table does not carry
// the GST itself (a labour rate at 6.25 % beside a parts rate at 8 % under
// a table of 6.25 % and 1.75 %); when no choice or more than one gives the
// percentage, or the rate states none, it pays every type of the table.
Nodes paidTypes(Nodes taxes, const ems::Transaction& tx, const std::string& percentage) {
  int64_t own = tenThousandths(percentage);
  if (own == 0) return taxes;
  int64_t gst = 0;
  bool gstType =
      std::any_of(taxes.begin(), taxes.end(), [](const Node& t) { return t.lastChild("TaxType")->Text == "GS"; });
  if (const ems::Record* pfh = tx.Record("PFH", 0);
      pfh && !gstType && FormatIndicator(fieldText(tx, "PFH", *pfh, "TAX_GST_IN")) == "true")
    gst = tenThousandths(fieldText(tx, "PFH", *pfh, "TAX_GST_RT"));
  int matches = 0;
  unsigned chosen = 0;
  for (unsigned mask = 0; mask < (1u << taxes.size()); mask++) {
    int64_t sum = 0;
    for (size_t k = 0; k < taxes.size(); k++)
      if (mask & (1u << k)) sum += firstTier(taxes[k]);
    if (sum == own || (gst != 0 && sum + gst == own)) {
      matches++;
      chosen = mask;
    }
  }
  if (matches != 1) return taxes;
  Nodes out;
  for (size_t k = 0; k < taxes.size(); k++)
    if (chosen & (1u << k)) out.push_back(std::move(taxes[k]));
  return out;
}

// The tax blocks of one rate. A rate that names its tax types gets one
// block per type, with that type's tiers from the tax table (or, for the
// one type of a taxable rate that the table lacks, its own percentage as
// the tier). A rate that
// names none but says it is taxable pays the profile's tax: the types of
// the tax table it pays (paidTypes) with their tiers, or, without a tax
// table, its own percentage as the one tier (the rules give such a block
// the default type of its rate). Either way a receiver finds the
// percentages under the rate.
void addTaxes(Node& rate, const ems::Transaction& tx, std::string_view kind, const ems::Record& r,
              std::string_view typePrefix, std::string_view indPrefix, int count, const std::string& taxable,
              const std::string& percentage) {
  bool named = false;
  for (int n = 1; n <= count; n++) {
    std::string type = code(fieldText(tx, kind, r, numbered(typePrefix, n)));
    std::string ind = FormatIndicator(fieldText(tx, kind, r, numbered(indPrefix, n)));
    if (type.empty() && ind.empty()) continue;
    named = named || !type.empty();
    Node& tax = rate.addChild("TaxInfo");
    set(tax, "TaxType", type);
    set(tax, "TaxableInd", ind);
    if (!type.empty()) addTiers(tax, tx, type);
  }
  if (FormatIndicator(taxable) != "true") return;
  if (named) {
    // One named type that the tax table gives no tiers, where no named
    // type has any, has the rate's own percentage as its tier.
    std::vector<Node*> bare;
    for (Node& c : rate.Children) {
      if (c.Name != "TaxInfo" || !c.lastChild("TaxType")) continue;
      if (c.lastChild("TaxTierInfo")) return;
      if (const Node* ind = c.lastChild("TaxableInd"); !ind || ind->Text == "true") bare.push_back(&c);
    }
    if (bare.size() != 1 || allZero({percentage})) return;
    Node& tier = bare.front()->addChild("TaxTierInfo");
    set(tier, "TierNum", "1");
    set(tier, "Percentage", percentage);
    return;
  }
  // Blocks that named no type carry nothing a receiver could use.
  erase_if(rate.Children, [](const Node& c) { return c.Name == "TaxInfo" && !c.lastChild("TaxType"); });
  auto types = profileTaxTypes(tx);
  Nodes taxes;
  for (const auto& [m, type] : types) {
    Node tax{"TaxInfo", "", {}};
    set(tax, "TaxType", type);
    set(tax, "TaxableInd", "true");
    addTiers(tax, tx, type);
    taxes.push_back(std::move(tax));
  }
  for (Node& tax : paidTypes(std::move(taxes), tx, percentage)) rate.Children.push_back(std::move(tax));
  if (!types.empty() || allZero({percentage})) return;
  Node& tax = rate.addChild("TaxInfo");
  set(tax, "TaxableInd", "true");
  Node& tier = tax.addChild("TaxTierInfo");
  set(tier, "TierNum", "1");
  set(tier, "Percentage", percentage);
}

void addAdjustment(Node& rate, std::string_view type, const std::string& pct) {
  if (allZero({pct})) return;
  Node& a = rate.addChild("AdjustmentInfo");
  set(a, "AdjustmentType", std::string(type));
  set(a, "AdjustmentPct", pct);
}

}  // namespace

void rateDetails(Node& rate, const ems::Transaction& tx, std::string_view kind, const ems::Record& r) {
  if (kind == "PFP") {
    // Markup and discount are two percentages of one part rate, both
    // positive in EMS: the type says which is which.
    addAdjustment(rate, "Markup", fieldText(tx, kind, r, "PRT_MKUPP"));
    addAdjustment(rate, "Discount", fieldText(tx, kind, r, "PRT_DISCP"));
  }
  for (const TaxFields& f : kRateTaxes)
    if (f.kind == kind)
      addTaxes(rate, tx, kind, r, f.type, f.ind, f.count, fieldText(tx, kind, r, f.taxable),
               fieldText(tx, kind, r, f.percentage));
}

void otherChargeRates(Node& root, const ems::Transaction& tx) {
  const ems::Record* pfo = tx.Record("PFO", 0);
  const ems::Record* pfh = tx.Record("PFH", 0);
  for (const OtherRate& o : kOtherRates) {
    Node rate{"RateInfo", "", {}};
    std::string type = pfo && !o.typeField.empty() ? code(fieldText(tx, "PFO", *pfo, o.typeField)) : "";
    std::string taxable = pfh ? fieldText(tx, "PFH", *pfh, o.taxable) : "";
    std::string taxRate = pfh ? fieldText(tx, "PFH", *pfh, o.taxRate) : "";
    // The sublet rate names no tax types anywhere; without the
    // other-charges profile neither do towing and storage.
    static const ems::Record kNone;
    bool own = pfo && !o.taxType.empty();
    addTaxes(rate, tx, "PFO", own ? *pfo : kNone, o.taxType, o.taxInd, own ? kTaxTypes : 0, taxable, taxRate);
    if (pfh) {
      if (taxable == "true") set(rate, "TaxableInd", taxable);
      if (!allZero({taxRate})) set(rate, "TaxRate", taxRate);
      if (!o.discount.empty()) addAdjustment(rate, "Discount", fieldText(tx, "PFH", *pfh, o.discount));
    }
    if (type.empty() && rate.Children.empty()) continue;
    rate.Children.insert(rate.Children.begin(), Node{"RateType", type.empty() ? std::string(o.slotType) : type, {}});
    Node* profile = root.lastChild("ProfileInfo");
    if (!profile) profile = &root.addChild("ProfileInfo");
    profile->Children.push_back(std::move(rate));
  }
}

std::vector<Note> unusedTaxTypes(const Node& root, const ems::Transaction& tx) {
  std::vector<Note> notes;
  const ems::Record* pft = tx.Record("PFT", 0);
  const Node* profile = root.lastChild("ProfileInfo");
  if (!pft) return notes;
  std::set<std::string> named;
  if (profile)
    for (const Node& rate : profile->Children)
      for (const Node& tax : rate.Children)
        if (tax.Name == "TaxInfo")
          if (const Node* t = tax.lastChild("TaxType")) named.insert(t->Text.str());
  for (const auto& [m, type] : profileTaxTypes(tx)) {
    if (named.count(type)) continue;
    notes.push_back({"warn", "/ProfileInfo/RateInfo/TaxInfo",
                     fmt::format("PFT tax type {} ({}) applies to no rate of the profile; its tiers are not carried",
                                 m, type)});
  }
  return notes;
}

bool readByProfileRates(std::string_view kind, std::string_view field) {
  if (kind == "PFT" || kind == "PFO") return true;
  for (const TaxFields& f : kRateTaxes)
    if (f.kind == kind &&
        (field.starts_with(f.type) || field.starts_with(f.ind) || field == f.taxable || field == f.percentage))
      return true;
  if (kind == "PFP") return field == "PRT_MKUPP" || field == "PRT_DISCP";
  if (kind == "PFH")
    for (const OtherRate& o : kOtherRates)
      if (field == o.taxable || field == o.taxRate || (!o.discount.empty() && field == o.discount)) return true;
  return false;
}

}  // namespace bms
