// Rate, vehicle and claim rules. The mapping writes every profile line with
// all its tiers and tax blocks, a two-digit model year, an odometer reading
// without its indicator, the vehicle options as one memo and the claim data
// as EMS holds it; these rules drop what is empty, supply the codes and tier
// numbers BMS requires and move values to where BMS keeps them.
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "bms/rules.h"

namespace bms {
namespace {

std::string textOf(const Node& e, std::string_view name) {
  const Node* c = e.lastChild(name);
  return c ? c->Text.str() : std::string();
}

bool hasRate(const Node& tier) { return tier.hasAny({"Rate", "Percentage"}); }

void conformTax(Node& tax, std::string_view rateType) {
  erase_if(tax.Children, [](const Node& c) { return c.Name == "TaxTierInfo" && !hasRate(c); });
  if (!tax.lastChild("TaxableInd")) {
    bool taxed = false;
    for (const Node& t : tax.Children)
      if (t.Name == "TaxTierInfo" && (number(t, "Percentage") > 0 || number(t, "Rate") > 0)) taxed = true;
    tax.Set({"TaxableInd"}, taxed ? "true" : "false");
  }
}

// The options memo holds one option a line, "CODE;description" or a bare code.
Nodes splitOptions(std::string_view memo) {
  Nodes out;
  size_t start = 0;
  while (start <= memo.size()) {
    size_t end = memo.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = memo.size();
    std::string_view line = base::TrimSpace(memo.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    std::string_view code = line, desc;
    if (size_t semi = line.find(';'); semi != std::string_view::npos) {
      code = base::TrimSpace(line.substr(0, semi));
      desc = base::TrimSpace(line.substr(semi + 1));
    }
    if (code.empty() && desc.empty()) continue;
    // An option known by its description alone has no code, and none is
    // made up from its words: the typed check leaves it out and names the
    // description in its note.
    Node opt{"Option", "", {}};
    if (!code.empty()) opt.Set({"OptionCode"}, std::string(code));
    opt.Set({"OptionDesc"}, std::string(desc.empty() ? code : desc));
    out.push_back(std::move(opt));
  }
  return out;
}

void lossCategory(Node& root) {
  Node* facts = find(root, {"ClaimInfo", "LossInfo", "Facts"});
  if (!facts) return;
  if (const Node* cat = facts->lastChild("LossCategory")) {
    std::string code = base::ToUpper(cat->Text);
    // Building the coverage path may grow ClaimInfo's children, which moves
    // the loss block: look the facts up again afterwards.
    Node* cur = &root;
    for (std::string_view step : {"ClaimInfo", "PolicyInfo", "CoverageInfo", "Coverage"}) {
      Node* next = cur->lastChild(step);
      cur = next ? next : &cur->addChild(step);
    }
    if (!cur->lastChild("CoverageCategory")) cur->Set({"CoverageCategory"}, code);
    facts = find(root, {"ClaimInfo", "LossInfo", "Facts"});
    facts->remove("LossCategory");
  }
  if (Node* cause = facts->lastChild("CauseOfLoss"); cause && base::ToUpper(cause->Text) == "C") cause->Text = "CLS";
}

void inspectionDesc(Node& root) {
  Node* insp = find(root, {"ClaimInfo", "LossInfo", "Inspection"});
  if (!insp) return;
  const Node* d = insp->lastChild("InspectionDesc");
  if (!d || d->Text.empty() || inEnum("InspectionDesc", d->Text)) return;
  std::string desc = d->Text.str();
  insp->remove("InspectionDesc");
  // A free-text description names the place where the car was inspected:
  // the inspection site's name, or its memo when the site has a name; an
  // estimate without an inspection site gets one by that name.
  Node* party = find(root, {"AdminInfo", "InspectionSite", "Party"});
  if (!party) {
    root.Set({"AdminInfo", "InspectionSite", "Party", "OrgInfo", "CompanyName"}, desc);
    return;
  }
  Node* org = party->lastChild("OrgInfo");
  if (org && org->lastChild("CompanyName")) {
    party->Set({"Memo"}, desc);
    return;
  }
  if (!org) org = &party->addChild("OrgInfo");
  org->Set({"CompanyName"}, desc);
}

}  // namespace

std::string defaultTaxType(std::string_view rateType) {
  if (rateType.starts_with("LA")) return "DL";
  if (rateType.starts_with("MA")) return "MA";
  return "PG";
}

std::string fourDigitYear(std::string_view text, int currentYear) {
  std::string_view t = base::TrimSpace(text);
  if (t.size() != 2 || t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9') return std::string(t);
  int n = (t[0] - '0') * 10 + (t[1] - '0');
  // A year more than one ahead of now is read as last century's.
  return std::to_string(2000 + n > currentYear + 1 ? 1900 + n : 2000 + n);
}

void conformRate(Node& rate) {
  erase_if(rate.Children, [](const Node& c) { return c.Name == "RateTierInfo" && !hasRate(c); });
  for (Node& t : rate.Children)
    if (t.Name == "RateTierInfo" && !t.lastChild("TierNum")) t.Set({"TierNum"}, "1");

  std::string rateType = textOf(rate, "RateType");

  for (Node& x : rate.Children)
    if (x.Name == "TaxInfo") conformTax(x, rateType);
  // A tax block that neither applies nor holds a tier says nothing.
  erase_if(rate.Children, [](const Node& x) {
    return x.Name == "TaxInfo" && textOf(x, "TaxableInd") != "true" && !x.lastChild("TaxTierInfo");
  });
  for (Node& x : rate.Children) {
    if (x.Name != "TaxInfo") continue;
    if (!x.lastChild("TaxType")) x.Set({"TaxType"}, defaultTaxType(rateType));
    for (Node& t : x.Children)
      if (t.Name == "TaxTierInfo" && !t.lastChild("TierNum")) t.Set({"TierNum"}, "1");
  }

  // The mapping writes a rate adjustment as its percentage, the one value
  // our adjustment block holds besides its type.
  erase_if(rate.Children, [](const Node& j) { return j.Name == "AdjustmentInfo" && !j.lastChild("AdjustmentType") && number(j, "AdjustmentPct") == 0; });
  for (Node& j : rate.Children) {
    if (j.Name != "AdjustmentInfo" || j.lastChild("AdjustmentType")) continue;
    bool discount = number(j, "AdjustmentPct") < 0;
    j.Set({"AdjustmentType"}, discount ? "Discount" : "Markup");
    if (discount) unsign(j, {"AdjustmentPct"});
  }
}

void conformVehicle(Node& vehicle) {
  if (Node* y = vehicle.lastChild("ModelYear"))
    y->Text = fourDigitYear(y->Text, base::Now(base::RealClock()).Year());

  if (Node* odo = vehicle.lastChild("OdometerInfo"); odo && !odo->lastChild("OdometerInd")) {
    if (zero(*odo, "OdometerReading"))
      vehicle.remove("OdometerInfo");
    else
      odo->Set({"OdometerInd"}, "true");
  }

  if (Node* opts = vehicle.lastChild("VehicleOptions")) {
    Nodes out;
    for (const Node& o : opts->Children) {
      if (o.Name != "Option") continue;
      const Node* code = o.lastChild("OptionCode");
      if (!code) continue;
      for (Node& n : splitOptions(code->Text)) out.push_back(std::move(n));
    }
    opts->Children = std::move(out);
  }
}

void conformClaim(Node& root) {
  lossCategory(root);

  if (Node* cov = find(root, {"ClaimInfo", "PolicyInfo", "CoverageInfo", "Coverage"});
      cov && !cov->hasAny({"CoverageCategory", "CoverageCode"}) && cov->lastChild("DeductibleInfo"))
    cov->Set({"CoverageCategory"}, "U");

  if (Node* loss = find(root, {"ClaimInfo", "LossInfo"})) {
    if (Node* t = loss->lastChild("TotalLossInd")) {
      if (t->Text == "true")
        t->Text = "Y";
      else if (t->Text == "false")
        t->Text = "N";
    }
  }

  inspectionDesc(root);

  // A payment of no amount is the mapping's empty fill, unless the export
  // names its payee, date, check, type or memo: those stay for the typed
  // check, which names each value it cannot place.
  if (const Node* pay = root.lastChild("PaymentInfo");
      pay && zero(*pay, "PaymentAmt") &&
      !pay->hasAny({"PaymentType", "Payee", "PaymentDateTime", "PaymentID", "PaymentMemo"}))
    root.remove("PaymentInfo");
}

}  // namespace bms
