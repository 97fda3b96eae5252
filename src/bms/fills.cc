#include "bms/fills.h"

#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/text.h"
#include "bms/conform_internal.h"
#include "bms/field_text.h"
#include "bms/format.h"
#include "bms/rules.h"

namespace bms {

namespace {

std::string textOf(const Node& e, std::string_view name) {
  const Node* c = e.lastChild(name);
  return c ? c->Text.str() : std::string();
}

// The one labour rate of the profile at which hours cost amount, to the
// cent; empty when none or more than one does (*matches says how many).
std::string rateTypeFor(const ems::Transaction& tx, double hours, double amount, int* matches) {
  *matches = 0;
  if (hours <= 0 || amount == 0) return "";
  std::string found;
  for (const ems::Record& r : tx.Records("PFL")) {
    std::string type = base::ToUpper(fieldText(tx, "PFL", r, "LBR_TYPE"));
    std::string t = fieldText(tx, "PFL", r, "LBR_RATE");
    double rate = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), rate);
    if (type.empty() || ec != std::errc() || end != t.data() + t.size() || cents(rate * hours) != cents(amount))
      continue;
    if (type != found) ++*matches;
    found = type;
  }
  return *matches == 1 ? found : "";
}

void fillLaborType(Node& line, const ems::Transaction& tx, const std::string& where, std::vector<Note>& notes) {
  const Node* labour = line.lastChild("LaborInfo");
  if (!labour) labour = line.lastChild("RefinishLaborInfo");
  if (!labour || labour->lastChild("LaborType")) return;
  if (zero(*labour, "LaborHours") && zero(*labour, "LaborAmt")) return;
  double hours = number(*labour, "LaborHours"), amount = number(*labour, "LaborAmt");
  std::string hoursText = textOf(*labour, "LaborHours"), amountText = textOf(*labour, "LaborAmt");
  int matches = 0;
  std::string type = rateTypeFor(tx, hours, amount, &matches);
  std::string what = fmt::format("{} h{}", hoursText.empty() ? "0" : hoursText,
                                 amountText.empty() ? "" : " for " + amountText);
  if (type.empty()) {
    type = "LAU";
    // Which rate the line is priced at tells its type; say why none does.
    std::string why = hours <= 0     ? fmt::format("the labour of {} gives no hours", amountText)
                      : amount == 0  ? fmt::format("the labour of {} h gives no amount", hoursText)
                      : matches == 0 ? "no labour rate of the profile prices " + what
                                     : fmt::format("{} labour rates of the profile price {}", matches, what);
    notes.push_back({"warn", "/DamageLineInfo/LaborInfo/LaborType",
                     fmt::format("{}LIN.MOD_LBR_TY is blank and {}, so no rate tells the labour's type; it is typed "
                                 "LAU (user defined labour)",
                                 where, why)});
  } else {
    notes.push_back({"warn", "/DamageLineInfo/LaborInfo/LaborType",
                     fmt::format("{}LIN.MOD_LBR_TY is blank; {} is the profile's {} rate, so the labour is typed {}",
                                 where, what, type, type)});
  }
  // The mapping wrote the line's labour into both blocks; the line rules
  // keep the one its type names.
  for (Node& b : line.Children)
    if (b.Name == "LaborInfo" || b.Name == "RefinishLaborInfo") b.Set({"LaborType"}, type);
}

void fillChargeType(Node& line, const ems::Record& r, const std::string& where, std::vector<Note>& notes) {
  Node* charge = line.lastChild("OtherChargesInfo");
  auto flag = r.Values.find("MISC_SUBLT");
  if (!charge || flag == r.Values.end() || flag->second.kind() != dbf::TypedValue::Kind::Text) return;
  std::string said = FormatIndicator(flag->second.AsText());
  if (said == "true" || said == "false" || said.empty()) return;
  if (hollowCharge(*charge)) return;
  // The charge is of no known kind: the writer types it from the
  // estimate's subtotals where they tell it (lineTypes).
  charge->remove("OtherChargesType");
  notes.push_back({"warn", "/DamageLineInfo/OtherChargesInfo/OtherChargesType",
                   fmt::format("{}LIN.MISC_SUBLT {} says neither sublet nor not", where, base::Quote(said))});
}

void fillAdjustmentType(Node& line, const std::string& where, std::vector<Note>& notes) {
  Node* adj = line.lastChild("LineAdjustment");
  if (!adj || (zero(*adj, "AdjustmentAmt") && zero(*adj, "AdjustmentPct"))) return;
  std::string type = textOf(*adj, "AdjustmentType");
  if (!type.empty() && inEnum("AdjustmentType", type)) return;
  // The line's adjustment fields are its betterment.
  adj->remove("AdjustmentType");
  adj->Set({"AdjustmentType"}, "Betterment");
  if (!type.empty())
    notes.push_back({"warn", "/DamageLineInfo/LineAdjustment/AdjustmentType",
                     fmt::format("{}LIN.BETT_TYPE {} is not a BMS adjustment type; the adjustment is typed Betterment",
                                 where, base::Quote(type))});
}

// A copy of e with only the values that say more than an absent element
// would: not empty, not zero, not false.
Node dataOnly(const Node& e) {
  Node out{e.Name, "", {}};
  if (!e.Text.empty() && !allZero({e.Text.str()}) && e.Text != "false") out.Text = e.Text;
  for (const Node& c : e.Children) {
    Node kept = dataOnly(c);
    if (!kept.Text.empty() || !kept.Children.empty()) out.Children.push_back(std::move(kept));
  }
  return out;
}

// The values of a block that the line rules remove as carrying nothing
// (a quantity beside no part, a charge's flags beside no amount) are named,
// as every value the document leaves out is.
void hollowBlocks(const Node& line, const std::string& where, const FieldOf& fieldOf, std::vector<Note>& notes) {
  struct Hollow {
    std::string_view name;
    bool (*test)(const Node&);
    std::string_view what;
  } blocks[] = {
      {"PartInfo", hollowPart, "the line has no part (no part type, number or price), so the part block"},
      {"LaborInfo", hollowLabour,
       "the line has no labour (no labour type, hours, amount or operation), so the labour block"},
      {"OtherChargesInfo", hollowCharge, "the line's charge has no amount, so the charge block"},
  };
  for (const Hollow& h : blocks) {
    const Node* b = line.lastChild(h.name);
    if (!b || !h.test(*b)) continue;
    Node data = dataOnly(*b);
    // The mapping's copy of the part's own type and price names no part.
    erase_if(data.Children, [](const Node& c) { return c.Name == "NonOEM" && !namesAlternate(c); });
    std::vector<std::string> held;
    std::string path = "/DamageLineInfo/" + std::string(h.name);
    heldValues(data, "", path, TypedContext{fieldOf, ""}, held);
    if (held.empty()) continue;
    notes.push_back({"warn", path, fmt::format("{}{} is left out; with it go {}", where, h.what, joined(held))});
  }
}

}  // namespace

std::vector<Note> lineFills(Node& line, const ems::Transaction& tx, const ems::Record& r, const FieldOf& fieldOf) {
  std::vector<Note> notes;
  std::string no = fieldText(tx, "LIN", r, "LINE_NO");
  std::string where = no.empty() ? "" : "line " + no + ": ";
  fillLaborType(line, tx, where, notes);
  fillChargeType(line, r, where, notes);
  fillAdjustmentType(line, where, notes);
  hollowBlocks(line, where, fieldOf, notes);
  return notes;
}

std::vector<Note> claimFills(Node& root) {
  std::vector<Note> notes;
  Node* ded = find(root, {"ClaimInfo", "PolicyInfo", "CoverageInfo", "Coverage", "DeductibleInfo"});
  if (ded && textOf(*ded, "DeductibleStatus").empty() && !zero(*ded, "DeductibleAmt")) {
    // A status the export does not give is not known: EMS's U, which BMS
    // writes FK.
    ded->remove("DeductibleStatus");
    ded->Set({"DeductibleStatus"}, "FK");
    notes.push_back({"warn", "/ClaimInfo/PolicyInfo/CoverageInfo/Coverage/DeductibleInfo/DeductibleStatus",
                     fmt::format("AD1.DED_STATUS is blank; the deductible of {} is given with the status FK, BMS's "
                                 "code for EMS's U",
                                 textOf(*ded, "DeductibleAmt"))});
  }
  return notes;
}

}  // namespace bms
