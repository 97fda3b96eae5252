// The repair totals: labour, parts and other-charges blocks rebuilt from the
// EMS subtotal records (the mapping applies only the first of them), and the
// mapping's one summary wrapper split into one summary block per total.
#include <cmath>
#include <functional>
#include <map>
#include <initializer_list>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/text.h"
#include "bms/conform.h"
#include "bms/conform_internal.h"
#include "bms/field_text.h"
#include "bms/format.h"
#include "bms/rules.h"

namespace bms {

namespace {

// The BMS total types an EMS subtotal record may carry.
const std::map<std::string, std::string, std::less<>>& totalTypeDescs() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"LA1", "User Defined Labor 1"},
      {"LA2", "User Defined Labor 2"},
      {"LA3", "User Defined Labor 3"},
      {"LA4", "User Defined Labor 4"},
      {"LAB", "Labor - Body"},
      {"LAD", "Labor - Diagnostic"},
      {"LAE", "Labor - Electrical"},
      {"LAF", "Labor - Frame"},
      {"LAG", "Labor - Glass"},
      {"LAM", "Labor - Mechanical"},
      {"LAR", "Labor - Refinish"},
      {"LAS", "Labor - Structural"},
      {"LAT", "Labor - Total"},
      {"LAU", "User Defined Labor"},
      {"MAPA", "Materials - Paint"},
      {"MASH", "Materials - Shop"},
      {"MAHW", "Materials - Hazardous Waste"},
      {"MAT", "Materials - Total"},
      {"OT1", "User Defined Other Charge 1"},
      {"OT2", "User Defined Other Charge 2"},
      {"OT3", "User Defined Other Charge 3"},
      {"OT4", "User Defined Other Charge 4"},
      {"OTAC", "Other - Additional Costs"},
      {"OTSL", "Other - Sublet"},
      {"OTST", "Other - Storage"},
      {"OTTW", "Other - Towing"},
      {"PA", "Parts"},
      {"PAA", "Parts - Aftermarket (QRP)"},
      {"PAC", "Parts - Re-chromed"},
      {"PAE", "Parts - Existing"},
      {"PAG", "Parts - Glass"},
      {"PAL", "Parts - Like Kind and Quality (LKQ)"},
      {"PAM", "Parts - Remanufactured"},
      {"PAN", "Parts - New"},
      {"PAO", "Parts - Other"},
      {"PAP", "Parts - New, Partial"},
      {"PAR", "Parts - Re-cored"},
      {"PASL", "Parts - Sublet"},
  };
  return table;
}

// The total type that carries a subtotal whose own code BMS lacks, by the
// record's kind: its amounts stay in a block that a receiver adds up, the
// EMS code in its description.
std::string_view carrierType(std::string_view kind) {
  if (kind == "LA") return "LAU";
  if (kind == "PA") return "PAO";
  return "OTAC";
}

// The adjustments of one subtotal, each a taxable and a non-taxable
// amount: discounts, markups, the estimate-wide discount and additional
// labour.
struct Adjustment {
  std::string_view type;
  std::string_view taxable, nonTaxable;
};
constexpr Adjustment kAdjustments[] = {
    {"Discount", "T_DISCAMT", "NT_DISC"},
    {"Markup", "T_MKUPAMT", "NT_MKUP"},
    {"Discount", "T_GDISCAMT", "NT_GDIS"},
    {"Labor", "T_ADDLBR", "NT_ADDLBR"},
};

constexpr std::string_view kRead[] = {"TTL_TYPE", "TTL_TYPECD", "T_AMT",  "NT_AMT", "TTL_AMT",
                                      "TAX_AMT",  "T_HRS",      "NT_HRS", "TTL_HRS"};

void setAmounts(Node& block, const std::function<std::string(std::string_view)>& field) {
  for (const Adjustment& a : kAdjustments) {
    std::string t = field(a.taxable), nt = field(a.nonTaxable);
    if (allZero({t, nt})) continue;
    Node& adj = block.addChild("TotalAdjustmentInfo");
    set(adj, "AdjustmentType", std::string(a.type));
    if (!allZero({nt})) set(adj, "NonTaxAdjustmentAmt", nt);
    if (!allZero({t})) set(adj, "TaxAdjustmentAmt", t);
    auto nonTax = exact(adj, "NonTaxAdjustmentAmt"), tax = exact(adj, "TaxAdjustmentAmt");
    if (nonTax && tax) set(adj, "TotalAdjustmentAmt", (*nonTax + *tax).String());
  }
  set(block, "NonTaxableAmt", field("NT_AMT"));
  set(block, "TaxableAmt", field("T_AMT"));
  std::string tax = field("TAX_AMT");
  if (!allZero({tax})) set(block, "TaxTotalAmt", tax);
  set(block, "TotalAmt", field("TTL_AMT"));
}

// Whether a summary block holds more than what names the total: the
// mapping writes each grand total's description as a constant, so a total
// that EMS left empty arrives as a description alone.
bool carriesTotal(const Node& block) {
  for (const Node& c : block.Children)
    if (c.Name != "TotalType" && c.Name != "TotalSubType" && c.Name != "TotalTypeDesc") return true;
  return false;
}

}  // namespace

// Hazardous waste is a material charge in BMS's other-charges and rate codes.
std::string recodeTotalType(std::string code) {
  if (code == "PAS") return "PASL";
  if (code == "PAT") return "PA";
  if (code == "OTHW") return "MAHW";
  return code;
}

bool readBySubtotals(std::string_view kind, std::string_view field) {
  if (kind != "STL") return false;
  for (std::string_view f : kRead)
    if (f == field) return true;
  for (const Adjustment& a : kAdjustments)
    if (a.taxable == field || a.nonTaxable == field) return true;
  return false;
}

void set(Node& block, std::string_view name, const std::string& value) {
  if (!value.empty()) block.Set({std::string(name)}, value);
}

bool allZero(const std::vector<std::string>& texts) {
  for (const std::string& t : texts)
    if (base::TrimSpace(t).find_first_not_of("0.-") != std::string_view::npos) return false;
  return true;
}

std::vector<Note> subtotals(Node& root, const ems::Transaction& tx) {
  std::vector<Note> notes;
  Node* totals = root.lastChild("RepairTotalsInfo");
  if (!totals) totals = &root.addChild("RepairTotalsInfo");
  totals->remove("LaborTotalsInfo");
  totals->remove("PartsTotalsInfo");
  totals->remove("OtherChargesTotalsInfo");

  for (const ems::Record& r : tx.Records("STL")) {
    auto field = [&](std::string_view name) { return fieldText(tx, "STL", r, name); };
    std::string kind = base::ToUpper(field("TTL_TYPE"));
    std::string code = base::ToUpper(field("TTL_TYPECD"));
    // A record of no amount, hours or adjustment is none; an adjustment
    // alone (a discount on a total EMS left blank) is the total's.
    std::vector<std::string> values = {field("T_AMT"),  field("NT_AMT"), field("TTL_AMT"), field("TAX_AMT"),
                                       field("T_HRS"),  field("NT_HRS"), field("TTL_HRS")};
    for (const Adjustment& a : kAdjustments) {
      values.push_back(field(a.taxable));
      values.push_back(field(a.nonTaxable));
    }
    if (allZero(values)) continue;
    if (code.empty() && kind == "TOT") {
      Node& block = totals->addChild("SummaryTotalsInfo");
      set(block, "TotalType", "TOT");
      set(block, "TotalTypeDesc", "Total");
      setAmounts(block, field);
      continue;
    }
    code = recodeTotalType(std::move(code));
    std::string type = code, desc;
    if (auto known = totalTypeDescs().find(code); known != totalTypeDescs().end()) {
      desc = known->second;
    } else {
      type = std::string(carrierType(kind));
      std::string ems = code.empty() ? "of kind " + kind + " without a code" : code;
      desc = totalTypeDescs().at(type) + " (EMS " + ems + ")";
      notes.push_back({"warn", "/RepairTotalsInfo",
                       "STL subtotal " + ems + " has no BMS total type; its amounts are carried as " + type + " " +
                           base::Quote(desc)});
    }
    bool labour = type.starts_with("LA");
    std::string_view name = labour                                  ? "LaborTotalsInfo"
                            : type.starts_with("PA") || kind == "PA" ? "PartsTotalsInfo"
                                                                     : "OtherChargesTotalsInfo";
    Node& block = totals->addChild(name);
    set(block, "TotalType", type);
    set(block, "TotalTypeDesc", desc);
    if (labour) {
      set(block, "NonTaxableHours", field("NT_HRS"));
      set(block, "TaxableHours", field("T_HRS"));
      set(block, "TotalHours", field("TTL_HRS"));
    }
    setAmounts(block, field);
  }
  return notes;
}

// The detail blocks become summary blocks at the wrapper's place. Each gets
// its total type here: the walk that runs this rule descends only into the
// renamed blocks, so a default keyed on the detail name would never reach
// them, and the typed check would drop every grand total for lack of its
// required type. A block holding only its description is no total at all
// and goes.
void unwrapSummaryTotals(Node& repairTotals) {
  Nodes rebuilt;
  rebuilt.reserve(repairTotals.Children.size());
  for (Node& c : repairTotals.Children) {
    if (c.Name != "SummaryTotalsInfo" || !c.lastChild("TotalsDetailInfo")) {
      rebuilt.push_back(std::move(c));
      continue;
    }
    for (Node* detail : c.childrenNamed("TotalsDetailInfo")) {
      if (!carriesTotal(*detail)) continue;
      Node block = std::move(*detail);
      block.Name = "SummaryTotalsInfo";
      if (!block.lastChild("TotalType")) block.Children.insert(block.Children.begin(), Node{"TotalType", "TOT", {}});
      rebuilt.push_back(std::move(block));
    }
  }
  repairTotals.Children = std::move(rebuilt);
}

namespace {

int64_t centsOfText(const Node& e, std::string_view name) { return cents(number(e, name)); }

// The aggregate a category's subtotals add up to: left out of a sum that
// holds the category's own subtotals, which it repeats.
bool aggregateBeside(const Node& totals, const Node& block) {
  std::string type = block.lastChild("TotalType") ? block.lastChild("TotalType")->Text.str() : "";
  std::string_view family = type == "LAT" ? "LA" : type == "MAT" ? "MA" : type == "PA" ? "PA" : "";
  if (family.empty()) return false;
  for (const Node& b : totals.Children) {
    const Node* t = b.lastChild("TotalType");
    if (&b != &block && b.Name == block.Name && t && t->Text.view().starts_with(family) && t->Text != type) return true;
  }
  return false;
}

}  // namespace

std::vector<Note> grandTotals(const Node& root) {
  std::vector<Note> notes;
  const Node* totals = root.lastChild("RepairTotalsInfo");
  if (!totals) return notes;
  int64_t amounts = 0, taxes = 0;
  int blocks = 0;
  std::map<std::string, const Node*, std::less<>> grand;
  for (const Node& b : totals->Children) {
    if (b.Name == "SummaryTotalsInfo") {
      if (const Node* sub = b.lastChild("TotalSubType")) grand[sub->Text.str()] = &b;
      continue;
    }
    if (b.Name != "LaborTotalsInfo" && b.Name != "PartsTotalsInfo" && b.Name != "OtherChargesTotalsInfo") continue;
    if (aggregateBeside(*totals, b)) continue;
    blocks++;
    amounts += centsOfText(b, "TotalAmt");
    taxes += centsOfText(b, "TaxTotalAmt");
  }
  if (blocks == 0) return notes;
  struct Sum {
    int64_t cents;
    std::string_view what;
  };
  // A subtotal's TotalAmt holds its tax in some exports and not in others:
  // the gross total may agree with either sum.
  auto differs = [&](std::string_view subType, std::string_view what, std::string_view field,
                     std::initializer_list<Sum> sums) {
    auto it = grand.find(subType);
    if (it == grand.end() || !it->second->lastChild("TotalAmt")) return;
    int64_t stated = centsOfText(*it->second, "TotalAmt");
    const Sum* near = nullptr;
    for (const Sum& s : sums) {
      if (s.cents == stated) return;
      if (!near || std::labs(stated - s.cents) < std::labs(stated - near->cents)) near = &s;
    }
    notes.push_back({"warn", "/RepairTotalsInfo/SummaryTotalsInfo",
                     fmt::format("the estimate's {} {} (TTL.{}) is {} {} than {} ({}); the document keeps the "
                                 "estimate's own total",
                                 what, centsText(stated), field, centsText(std::llabs(stated - near->cents)),
                                 stated > near->cents ? "more" : "less", near->what, centsText(near->cents))});
  };
  differs("CE", "gross total", "G_TTL_AMT",
          {{amounts + taxes, "its subtotals and their taxes"}, {amounts, "its subtotals"}});
  differs("T", "total tax", "G_TAX", {{taxes, "the taxes of its subtotals"}});
  return notes;
}

}  // namespace bms
