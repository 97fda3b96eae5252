#include "bms/fills.h"

#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/text.h"
#include "bms/field_text.h"
#include "bms/format.h"
#include "bms/rules.h"

namespace bms {

namespace {

std::string textOf(const Node& e, std::string_view name) {
  const Node* c = e.lastChild(name);
  return c ? c->Text : std::string();
}

long cents(double v) { return std::lround(v * 100); }

// The one labour rate of the profile at which hours cost amount, to the
// cent; empty when none or more than one does.
std::string rateTypeFor(const ems::Transaction& tx, double hours, double amount) {
  if (hours <= 0 || amount == 0) return "";
  std::string found;
  int matches = 0;
  for (const ems::Record& r : tx.Records("PFL")) {
    std::string type = base::ToUpper(fieldText(tx, "PFL", r, "LBR_TYPE"));
    std::string t = fieldText(tx, "PFL", r, "LBR_RATE");
    double rate = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), rate);
    if (type.empty() || ec != std::errc() || end != t.data() + t.size() || cents(rate * hours) != cents(amount))
      continue;
    if (type != found) matches++;
    found = type;
  }
  return matches == 1 ? found : "";
}

void fillPartType(Node& line, const std::string& where, std::vector<Note>& notes) {
  Node* part = line.lastChild("PartInfo");
  if (!part || !textOf(*part, "PartType").empty()) return;
  if (textOf(*part, "PartNum").empty() && zero(*part, "PartPrice") && zero(*part, "OEMPartPrice")) return;
  part->Set({"PartType"}, "PAO");
  std::string price = textOf(*part, "PartPrice");
  notes.push_back({"warn", "/DamageLineInfo/PartInfo/PartType",
                   fmt::format("{}LIN.PART_TYPE is blank; the part{} is typed PAO (other parts) so that it stays "
                               "in the line",
                               where, price.empty() ? "" : " priced " + price)});
}

void fillLaborType(Node& line, const ems::Transaction& tx, const std::string& where, std::vector<Note>& notes) {
  const Node* labour = line.lastChild("LaborInfo");
  if (!labour) labour = line.lastChild("RefinishLaborInfo");
  if (!labour || labour->lastChild("LaborType")) return;
  if (zero(*labour, "LaborHours") && zero(*labour, "LaborAmt")) return;
  double hours = number(*labour, "LaborHours"), amount = number(*labour, "LaborAmt");
  std::string hoursText = textOf(*labour, "LaborHours"), amountText = textOf(*labour, "LaborAmt");
  std::string type = rateTypeFor(tx, hours, amount);
  std::string what = fmt::format("{} h{}", hoursText.empty() ? "0" : hoursText,
                                 amountText.empty() ? "" : " for " + amountText);
  if (type.empty()) {
    type = "LAU";
    notes.push_back({"warn", "/DamageLineInfo/LaborInfo/LaborType",
                     fmt::format("{}LIN.MOD_LBR_TY is blank and no one labour rate of the profile gives {}; the "
                                 "labour is typed LAU (user defined labour)",
                                 where, what)});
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
  if (zero(*charge, "Price") && zero(*charge, "TotalPrice")) return;
  charge->remove("OtherChargesType");
  charge->Set({"OtherChargesType"}, "OT1");
  notes.push_back({"warn", "/DamageLineInfo/OtherChargesInfo/OtherChargesType",
                   fmt::format("{}LIN.MISC_SUBLT {} says neither sublet nor not; the charge of {} is kept as the "
                               "other charge OT1",
                               where, base::Quote(said), textOf(*charge, "Price"))});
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

}  // namespace

std::vector<Note> lineFills(Node& line, const ems::Transaction& tx, const ems::Record& r) {
  std::vector<Note> notes;
  std::string no = fieldText(tx, "LIN", r, "LINE_NO");
  std::string where = no.empty() ? "" : "line " + no + ": ";
  fillPartType(line, where, notes);
  fillLaborType(line, tx, where, notes);
  fillChargeType(line, r, where, notes);
  fillAdjustmentType(line, where, notes);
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
