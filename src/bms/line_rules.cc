// Damage line rules. The mapping fills every line block from the line's
// fields without knowing what kind of line it is; these rules keep the one
// labour block the line really has, drop blocks that carry no data, and turn
// the EMS flags and markers into the codes BMS expects.
#include <string>

#include "base/text.h"
#include "bms/rules.h"

namespace bms {
namespace {

// The text of e's last child of that name; empty when there is none.
std::string textOf(const Node& e, std::string_view name) {
  const Node* c = e.lastChild(name);
  return c ? c->Text.str() : std::string();
}

bool isAlternatePart(std::string_view partType) {
  std::string t = base::ToUpper(partType);
  return t == "PAA" || t == "PAC" || t == "PAM" || t == "PAR";
}

}  // namespace

// Worked on the digit string so a long marker cannot overflow.
std::string markerSupplement(std::string_view marker) {
  std::string_view m = base::TrimSpace(marker);
  if (!m.empty() && (m[0] == 'E' || m[0] == 'e')) return "0";
  std::string d = digits(m);
  size_t first = d.find_first_not_of('0');
  return first == std::string::npos ? "0" : d.substr(first);
}

bool namesAlternate(const Node& nonOEM) {
  return nonOEM.hasAny({"NonOEMPartNum", "NonOEMPartDesc", "SupplierRefNum"});
}

bool hollowPart(const Node& part) {
  const Node* alternate = part.lastChild("NonOEM");
  return textOf(part, "PartType").empty() && textOf(part, "PartNum").empty() && zero(part, "PartPrice") &&
         zero(part, "OEMPartPrice") &&
         !(alternate && namesAlternate(*alternate));
}

bool hollowLabour(const Node& labour) {
  return !labour.lastChild("LaborType") && zero(labour, "LaborHours") && zero(labour, "LaborAmt") &&
         zero(labour, "DatabaseLaborHours") && !labour.lastChild("LaborOperation");
}

bool hollowCharge(const Node& charge) { return zero(charge, "Price") && zero(charge, "TotalPrice"); }

void conformLine(Node& line) {
  std::string laborType;
  if (const Node* l = line.lastChild("LaborInfo"))
    laborType = textOf(*l, "LaborType");
  else if (const Node* r = line.lastChild("RefinishLaborInfo"))
    laborType = textOf(*r, "LaborType");

  // The mapping writes the same labour fields into both blocks; a refinish
  // line keeps the refinish block, every other line the plain one.
  if (base::EqualFold(laborType, "LAR"))
    line.remove("LaborInfo");
  else
    line.remove("RefinishLaborInfo");

  Node* part = line.lastChild("PartInfo");
  if (!part) return;
  // The alternate-part fields always fill NonOEM with the part's type and
  // price; it stays for a non-OEM part type and wherever it names an
  // alternate part (a recycled part's number and its supplier).
  if (!isAlternatePart(textOf(*part, "PartType")))
    erase_if(part->Children, [](const Node& c) { return c.Name == "NonOEM" && !namesAlternate(c); });
  // A part block without a type, number or price is the mapping's empty
  // fill, unless it still names an alternate part: that stays for the
  // typed check, which names each of its values if it must leave it out.
  if (hollowPart(*part)) line.remove("PartInfo");
}

void conformLineCodes(Node& line) {
  if (Node* s = line.lastChild("SupplementNum"); s && !s->Text.empty()) {
    s->Text = markerSupplement(s->Text);
    if (!line.lastChild("EstimateVerCode")) line.Set({"EstimateVerCode"}, s->Text == "0" ? "EM" : "SV");
  }

  // Labour without a type, hours or amount is the mapping's empty fill,
  // unless it names its operation (an included R&I): that stays for the
  // typed check, which names the values it leaves out.
  for (std::string_view name : {"LaborInfo", "RefinishLaborInfo"}) {
    const Node* b = line.lastChild(name);
    if (b && hollowLabour(*b)) line.remove(name);
  }

  if (Node* o = line.lastChild("OtherChargesInfo")) {
    std::string flag = textOf(*o, "OtherChargesType");
    if (hollowCharge(*o)) {
      line.remove("OtherChargesInfo");
    } else if (flag == "true") {
      o->remove("OtherChargesType");
      o->Set({"OtherChargesType"}, "OTSL");
    } else if (flag == "false" || flag.empty()) {
      // EMS only says that the charge is not sublet, which is no type: the
      // writer types it from the estimate's subtotals (lineTypes); left
      // untyped, the typed check names what goes with the block.
      o->remove("OtherChargesType");
    }
  }

  Node* part = line.lastChild("PartInfo");
  if (!part) return;

  if (Node* a = part->lastChild("PriceAdjustment"); a && !a->lastChild("AdjustmentType")) {
    double pct = number(*a, "AdjustmentPct");
    double amt = number(*a, "AdjustmentAmt");
    if (pct != 0 || amt != 0) {
      bool discount = pct < 0 || amt < 0;
      a->Set({"AdjustmentType"}, discount ? "Discount" : "Markup");
      if (discount) unsign(*a, {"AdjustmentPct", "AdjustmentAmt"});
    } else {
      part->remove("PriceAdjustment");
    }
  }

  // EMS has a flag where BMS has a code: a used alternate part is "OV".
  if (Node* u = part->lastChild("AfterMarketUsage")) {
    if (u->Text == "true")
      u->Text = "OV";
    else
      part->remove("AfterMarketUsage");
  }
}

// EMS prices a part per unit; BMS's PartPrice is the line's extended price,
// so a receiver summing the lines gets the part type's total and finds
// PartPrice = UnitPartPrice x Quantity. A line without a quantity is one
// part. A negative quantity is a credit (parts returned): the product keeps
// its sign, so the line takes its amount off the total. Only a line of
// quantity 0 (a sublet or a charge priced as a part) has no unit price: its
// PartPrice is the line's amount, as real files carry it. The product is
// exact and rounded once, to the cent, a half away from zero (0.125 x 7 is
// 0.88, 0.125 x -7 is -0.88).
std::optional<base::Decimal> extendedPrice(const Node& part) {
  auto unit = exact(part, "PartPrice");
  const Node* quantity = part.lastChild("Quantity");
  if (!unit || part.lastChild("UnitPartPrice") || !quantity || quantity->Text.empty()) return unit;
  auto count = exact(part, "Quantity");
  if (!count) return std::nullopt;
  if (count->IsZero() || number(part, "Quantity") == 1) return unit;
  return (*unit * *count).Rounded(2);
}

void unitPrice(Node& part) {
  if (part.lastChild("UnitPartPrice")) return;
  Node* price = part.lastChild("PartPrice");
  if (!price || price->Text.empty()) return;
  const Node* quantity = part.lastChild("Quantity");
  const bool counted = quantity && !quantity->Text.empty();
  auto count = exact(part, "Quantity");
  if (counted && (!count || count->IsZero())) return;
  // In decimal, so that the line's price is the product to the cent
  // however many digits the unit price has.
  auto extended = extendedPrice(part);
  if (!extended) return;
  std::string unitText = price->Text.str();
  if (counted && number(part, "Quantity") != 1) price->Text = extended->String();
  part.Set({"UnitPartPrice"}, unitText);
}

void flatten(Node& e, std::string_view name) {
  // Most blocks hold no such wrapper; they keep their list untouched.
  size_t size = 0;
  bool any = false;
  for (const Node& c : e.Children) {
    bool wrapper = c.Name == name;
    any |= wrapper;
    size += wrapper ? c.Children.size() : 1;
  }
  if (!any) return;
  Nodes out;
  out.reserve(size);
  for (Node& c : e.Children) {
    if (c.Name != name) {
      out.push_back(std::move(c));
      continue;
    }
    for (Node& g : c.Children) out.push_back(std::move(g));
  }
  e.Children = std::move(out);
}

}  // namespace bms
