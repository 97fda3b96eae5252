#include "bms/profile_rates.h"

#include <set>
#include <string>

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
struct TaxFields {
  std::string_view kind;
  std::string_view type;
  std::string_view ind;
  int count;
};
constexpr TaxFields kRateTaxes[] = {
    {"PFL", "LBR_TX_TY", "LBR_TX_IN", 5},
    {"PFM", "MAT_TX_TY", "MAT_TX_IN", 5},
    {"PFP", "PRT_TX_TY", "PRT_TX_IN", 5},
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
      set(t, "Percentage", rate.empty() ? "0" : rate);
      if (!allZero({thres})) set(t, "ThresholdAmt", thres);
      if (!allZero({sur})) set(t, "SurchargeAmt", sur);
    }
    return;
  }
}

void addTaxes(Node& rate, const ems::Transaction& tx, std::string_view kind, const ems::Record& r,
              std::string_view typePrefix, std::string_view indPrefix, int count) {
  for (int n = 1; n <= count; n++) {
    std::string type = code(fieldText(tx, kind, r, numbered(typePrefix, n)));
    std::string ind = FormatIndicator(fieldText(tx, kind, r, numbered(indPrefix, n)));
    if (type.empty() && ind.empty()) continue;
    Node& tax = rate.addChild("TaxInfo");
    set(tax, "TaxType", type);
    set(tax, "TaxableInd", ind);
    if (!type.empty()) addTiers(tax, tx, type);
  }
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
    if (f.kind == kind) addTaxes(rate, tx, kind, r, f.type, f.ind, f.count);
}

void otherChargeRates(Node& root, const ems::Transaction& tx) {
  const ems::Record* pfo = tx.Record("PFO", 0);
  const ems::Record* pfh = tx.Record("PFH", 0);
  for (const OtherRate& o : kOtherRates) {
    Node rate{"RateInfo", "", {}};
    std::string type = pfo && !o.typeField.empty() ? code(fieldText(tx, "PFO", *pfo, o.typeField)) : "";
    if (pfo && !o.taxType.empty()) addTaxes(rate, tx, "PFO", *pfo, o.taxType, o.taxInd, kTaxTypes);
    if (pfh) {
      std::string taxable = fieldText(tx, "PFH", *pfh, o.taxable);
      if (taxable == "true") set(rate, "TaxableInd", taxable);
      if (std::string t = fieldText(tx, "PFH", *pfh, o.taxRate); !allZero({t})) set(rate, "TaxRate", t);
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
          if (const Node* t = tax.lastChild("TaxType")) named.insert(t->Text);
  for (int m = 1; m <= kTaxTypes; m++) {
    std::string type = code(fieldText(tx, "PFT", *pft, numbered("TAX_TYPE", m)));
    if (type.empty() || named.count(type)) continue;
    bool tiers = false;
    for (const auto& [name, v] : pft->Values)
      if (name.starts_with(fmt::format("TY{}_", m)) && !allZero({fieldText(tx, "PFT", *pft, name)})) tiers = true;
    if (!tiers) continue;
    notes.push_back({"warn", "/ProfileInfo/RateInfo/TaxInfo",
                     fmt::format("PFT tax type {} ({}) applies to no rate of the profile; its tiers are not carried",
                                 m, type)});
  }
  return notes;
}

bool readByProfileRates(std::string_view kind, std::string_view field) {
  if (kind == "PFT" || kind == "PFO") return true;
  for (const TaxFields& f : kRateTaxes)
    if (f.kind == kind && (field.starts_with(f.type) || field.starts_with(f.ind))) return true;
  if (kind == "PFP") return field == "PRT_MKUPP" || field == "PRT_DISCP";
  if (kind == "PFH")
    for (const OtherRate& o : kOtherRates)
      if (field == o.taxable || field == o.taxRate || (!o.discount.empty() && field == o.discount)) return true;
  return false;
}

}  // namespace bms
