// The type of a charge line, and of a part line without its part type, is
// the subtotal's it belongs to where the estimate's subtotals tell it, and
// is never guessed: otherwise a note says it is not known.
#include "bms/line_types.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "note_text.h"
#include "tree_text.h"

namespace bms {
namespace {

using treetext::treeOf;

// "LINE:TYPE" per line: its charge type, "P" and its part type, or "-"
// for a line left without either block.
std::string typesOf(const Node& root) {
  std::string out;
  for (const Node& line : root.Children) {
    if (line.Name != "DamageLineInfo") continue;
    out += line.lastChild("LineNum")->Text + ":";
    if (const Node* c = line.lastChild("OtherChargesInfo"))
      out += c->lastChild("OtherChargesType") ? c->lastChild("OtherChargesType")->Text : "?";
    else if (const Node* p = line.lastChild("PartInfo"))
      out += "P" + (p->lastChild("PartType") ? p->lastChild("PartType")->Text : "?");
    else
      out += "-";
    out += " ";
  }
  return out;
}

std::string charge(int no, const char* price, const char* taxable, const char* flag = "false") {
  return fmt::format("DamageLineInfo{{LineNum={} OtherChargesInfo{{OtherChargesType={} Price={} TaxableInd={}}}}} ",
                     no, flag, price, taxable);
}

std::string part(int no, const char* type, const char* price, const char* qty = "1") {
  return fmt::format("DamageLineInfo{{LineNum={} PartInfo{{{}PartNum=P{} PartPrice={} Quantity={}}}}} ", no,
                     *type ? std::string("PartType=") + type + " " : "", no, price, qty);
}

std::string total(const char* block, const char* type, const char* taxable, const char* nonTaxable) {
  return fmt::format("{}{{TotalType={} TaxableAmt={} NonTaxableAmt={}}} ", block, type, taxable, nonTaxable);
}

std::string other(const char* type, const char* taxable, const char* nonTaxable = "0") {
  return total("OtherChargesTotalsInfo", type, taxable, nonTaxable);
}

TEST(LineTypes, EachLineGetsTheSubtotalItBelongsTo) {
  struct Case {
    const char* name;
    std::string tree;
    const char* want;
  } cases[] = {
      {"towing, storage, rental, hazardous waste and a sublet",
       charge(1, "150.00", "true") + charge(2, "250.00", "true") + charge(3, "150.00", "true") +
           charge(4, "1650.00", "false") + charge(5, "588.00", "true") + charge(6, "61.23", "true") +
           charge(7, "7.50", "true") + charge(8, "325.00", "true", "true") + "RepairTotalsInfo{" +
           other("OTTW", "550") + other("OTST", "0", "1650") + other("OT1", "649.23") + other("MAHW", "7.5") +
           other("OTSL", "325") + "}",
       "1:OTTW 2:OTTW 3:OTTW 4:OTST 5:OT1 6:OT1 7:MAHW 8:true "},
      // A credit adds to its subtotal with its sign.
      {"a credit among the lines of a subtotal",
       charge(1, "250", "true") + charge(2, "-50", "true") + "RepairTotalsInfo{" + other("OT1", "200") + "}",
       "1:OT1 2:OT1 "},
      // Only one subtotal of the line's taxability: the amounts must still agree.
      {"one subtotal of the line's taxability", charge(1, "90", "false") + "RepairTotalsInfo{" +
           other("OTTW", "90") + other("OTST", "0", "90") + "}",
       "1:OTST "},
      {"no charge subtotal at all", charge(1, "330", "true") + "RepairTotalsInfo", "1:- "},
      // Two ways to give the lines their subtotals: neither is known.
      {"two equal subtotals", charge(1, "100", "true") + charge(2, "100", "true") + "RepairTotalsInfo{" +
           other("OTTW", "100") + other("OT1", "100") + "}",
       "1:- 2:- "},
      // One line fits, the other fits nothing: the fit is kept.
      {"one line that fits and one that does not", charge(1, "100", "true") + charge(2, "33", "true") +
           "RepairTotalsInfo{" + other("OTTW", "100") + "}",
       "1:OTTW 2:- "},
      // A part line without its type: the parts subtotal left after the
      // typed lines, at the line's extended price.
      {"a part of the part type's remainder", part(1, "PAN", "412.50") + part(2, "", "12.50", "3") +
           "RepairTotalsInfo{" + total("PartsTotalsInfo", "PAN", "450", "0") + "}",
       "1:PPAN 2:PPAN "},
      {"a part priced as hazardous waste", part(1, "", "7.50") + "RepairTotalsInfo{" + other("MAHW", "7.5") + "}",
       "1:MAHW "},
      {"a part of no subtotal", part(1, "", "450") + "RepairTotalsInfo{" + total("PartsTotalsInfo", "PAN", "412.5", "0") + "}",
       "1:- "},
  };
  for (const Case& c : cases) {
    Node root = treeOf("R{" + c.tree + "}");
    lineTypes(root);
    EXPECT_EQ(typesOf(root), c.want) << c.name;
  }
}

TEST(LineTypes, ATypeNotKnownIsNotedWithTheValuesThatGo) {
  Node root = treeOf("R{" + charge(4, "330", "true") + part(5, "", "450") + "RepairTotalsInfo}");
  FieldOf fieldOf = [](std::string_view path) {
    if (path == "/DamageLineInfo/OtherChargesInfo/Price") return std::string("LIN.MISC_AMT");
    if (path == "/DamageLineInfo/PartInfo/PartPrice") return std::string("LIN.ACT_PRICE");
    return std::string();
  };
  EXPECT_EQ(notesOf(lineTypes(root, fieldOf)),
            "warn /DamageLineInfo/PartInfo: line 5: LIN.PART_TYPE is blank and no one subtotal of the estimate takes "
            "the part of 450 by its taxability and amount, so its part type is not known; the part is left out; with "
            "it go PartNum \"P5\", PartPrice \"450\" (LIN.ACT_PRICE) and Quantity \"1\"\n"
            "warn /DamageLineInfo/OtherChargesInfo: line 4: EMS says only that the charge of 330 is not sublet, and "
            "no one charge subtotal of the estimate takes it by its taxability and amount, so its charge type is not "
            "known; the charge is left out; with it go Price \"330\" (LIN.MISC_AMT) and TaxableInd \"true\"\n");
}

}  // namespace
}  // namespace bms
