// What reaches a typed element and what the document says of itself, over
// realistic estimates with the faults exports really have: a clock time
// without its date, numeric fields filled with a dBase overflow, blocks
// without the child BMS requires, an estimator known only by a full name,
// a blank supplier record, and a set without any totals.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "apps/ostrel/convert/converted.h"
#include "apps/ostrel/convert/front_end_set.h"
#include "apps/ostrel/convert/reach.h"
#include "apps/ostrel/convert/realistic_set.h"

namespace bms {
// A namespace of its own: the test files are compiled together.
namespace value_check {
namespace {

using convtest::writeTable;

std::string text(const Node* e, std::initializer_list<std::string_view> path) {
  for (std::string_view step : path) {
    if (!e) return "";
    e = e->lastChild(step);
  }
  return e ? e->Text.str() : "";
}

bool holds(const Node& e, std::string_view name) {
  if (e.Name == name) return true;
  for (const Node& c : e.Children)
    if (holds(c, name)) return true;
  return false;
}

// Every text of the tree, in document order, one a line.
void texts(const Node& e, std::string& out) {
  if (!e.Text.empty()) out += e.Name + "=" + e.Text + "\n";
  for (const Node& c : e.Children) texts(c, out);
}

std::string notesAt(const Document& doc, std::string_view path) {
  std::string out;
  for (const Note& n : doc.Notes)
    if (n.XPath == path) out += fmt::format("{} {}\n", n.Severity, n.Message);
  return out;
}

bool noted(const Document& doc, std::string_view message) {
  for (const Note& n : doc.Notes)
    if (n.Message == message) return true;
  return false;
}

// The realistic estimate with dates missing beside their times, overflowed
// numbers (a price, a quantity, a subtotal), a part line without its part
// type, an aftermarket part without its alternate number, a labour rate
// without its type, the estimator known by the repair facility's full name
// alone, and a blank supplier record.
bool writeFaultySet(const std::string& dir) {
  std::string p = dir + "/FLT1";
  return convtest::writeRealisticSet(dir, "FLT1", 3) &&
         writeTable(p + ".ENV",
                    {"EST_SYSTEM:C1", "UNQFILE_ID:C8", "SUPP_NO:C3", "EST_CTRY:C3", "TRANS_TYPE:C1", "STATUS:L",
                     "CREATE_DT:D", "CREATE_TM:C6", "TRANSMT_DT:D", "TRANSMT_TM:C6", "EMS_VER:C5"},
                    {{"M", "FLT1", "0", "USA", "E", "T", "", "093015", "", "101200", "2.6"}}) &&
         writeTable(p + ".AD2",
                    {"EST_CT_FN:C35", "EST_CT_LN:C35", "EST_EA:C80", "RF_ESTIMTR:C35", "INSP_DATE:D",
                     "INSP_TIME:C4", "RO_IN_DATE:D", "RO_IN_TIME:C4", "RF_CO_ID:C5", "RF_CO_NM:C35"},
                    {{"Marco", "", "", "Marco Reyes", "", "1030", "", "0815", "BC77", "Badger Collision Center"}}) &&
         writeTable(p + ".LIN",
                    {"LINE_NO:N3", "LINE_DESC:C40", "PART_TYPE:C4", "OEM_PARTNO:C25", "ACT_PRICE:N9.2",
                     "PART_QTY:N2", "ALT_PARTNO:C25", "ALT_CO_ID:C20", "MOD_LBR_TY:C4", "MOD_LB_HRS:N5.1"},
                    {{"1", "Rear bumper cover", "PAN", "71501-TVA-A00", "*********", "2", "", "", "LAB", "1.5"},
                     {"2", "Bumper bracket", "", "71502-TVA-A00", "42.50", "1", "", "", "LAB", "0.5"},
                     {"3", "Tail lamp", "PAA", "33500-TVA-A01", "118.00", "1", "", "KEY1", "LAB", "0.3"},
                     {"4", "Grille", "PAN", "71121-TVA-A00", "88.00", "**", "", "", "LAB", "0.2"}}) &&
         writeTable(p + ".PFL", {"LBR_TYPE:C4", "LBR_RATE:N6.2"}, {{"LAB", "62.00"}, {"", "98.00"}}) &&
         writeTable(p + ".STL", {"TTL_TYPE:C4", "TTL_TYPECD:C4", "T_AMT:N9.2", "TTL_AMT:N9.2"},
                    {{"PA", "PAN", "1.2.3", "1254.00"}, {"LA", "LAB", "496.00", "496.00"}}) &&
         writeTable(p + ".VEN", {"VND_CO_ID:C5", "VND_CO_NM:C35"},
                    {{"HON1", "Capitol Honda Parts"}, {"", ""}, {"KEY1", "Keystone"}});
}

class FaultyEstimate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_ = convtest::convertSet("faulty_src", writeFaultySet).release(); }
  static void TearDownTestSuite() { delete set_; }
  void SetUp() override { ASSERT_NE(set_, nullptr); }
  static const Document& doc() { return set_->doc; }
  static const Node& root() { return set_->doc.Root; }
  static const Node* line(int k) {
    int seen = 0;
    for (const Node& c : root().Children)
      if (c.Name == "DamageLineInfo" && seen++ == k) return &c;
    return nullptr;
  }
  static convtest::Converted* set_;
};

convtest::Converted* FaultyEstimate::set_ = nullptr;

// A clock reading without its date is no date-time: the element gets
// nothing, and a note names the value that could not be placed.
TEST_F(FaultyEstimate, ATimeWithoutItsDateGivesNoDateTime) {
  struct Case {
    std::initializer_list<std::string_view> path;
    const char* xpath;
    const char* note;
  } cases[] = {
      {{"DocumentInfo", "CreateDateTime"}, "/DocumentInfo/CreateDateTime",
       "ENV.CREATE_TM \"093015\" could not be placed: ENV.CREATE_DT gives no date"},
      {{"DocumentInfo", "TransmitDateTime"}, "/DocumentInfo/TransmitDateTime",
       "ENV.TRANSMT_TM \"101200\" could not be placed: ENV.TRANSMT_DT gives no date"},
      {{"EventInfo", "AssignmentEvent", "InspectionDateTime"}, "/EventInfo/AssignmentEvent/InspectionDateTime",
       "AD2.INSP_TIME \"1030\" could not be placed: AD2.INSP_DATE gives no date"},
      {{"EventInfo", "RepairEvent", "ArrivalDateTime"}, "/EventInfo/RepairEvent/ArrivalDateTime",
       "AD2.RO_IN_TIME \"0815\" could not be placed: AD2.RO_IN_DATE gives no date"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(&root(), c.path), "") << c.xpath;
    EXPECT_NE(notesAt(doc(), c.xpath).find("warn " + std::string(c.note) + "\n"), std::string::npos)
        << c.xpath << ":\n" << notesAt(doc(), c.xpath);
  }
  EXPECT_NE(notesAt(doc(), "/DocumentInfo/CreateDateTime")
                .find("warn required by the mapping but no value was available\n"),
            std::string::npos);
}

// A numeric field that reads as text reaches no typed element, as text or
// as zero, and a note names the field.
TEST_F(FaultyEstimate, ANumberThatIsNotOneReachesNoElement) {
  std::string all;
  texts(root(), all);
  EXPECT_EQ(all.find("*"), std::string::npos) << all;
  EXPECT_EQ(all.find("1.2.3"), std::string::npos);
  const Node* part = line(0)->lastChild("PartInfo");
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->lastChild("PartPrice"), nullptr);
  EXPECT_EQ(part->lastChild("UnitPartPrice"), nullptr);
  EXPECT_TRUE(noted(doc(), "line 1: LIN.ACT_PRICE holds \"*********\", which is not a number; no element gets it"));
  // Without its quantity a line's price is known for one part only.
  const Node* grille = line(3)->lastChild("PartInfo");
  EXPECT_EQ(grille->lastChild("Quantity"), nullptr);
  EXPECT_EQ(grille->lastChild("PartPrice"), nullptr);
  EXPECT_EQ(text(grille, {"UnitPartPrice"}), "88");
  EXPECT_TRUE(noted(doc(), "line 4: LIN.PART_QTY holds \"**\", which is not a number; no element gets it"));
  EXPECT_TRUE(noted(doc(), "line 4: without a quantity the line's price is unknown; 88 is its unit price only"));
  EXPECT_TRUE(noted(doc(), "STL.T_AMT holds \"1.2.3\", which is not a number; no element gets it"));
  const Node* parts = root().lastChild("RepairTotalsInfo")->lastChild("PartsTotalsInfo");
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->lastChild("TaxableAmt"), nullptr);
  EXPECT_EQ(text(parts, {"TotalAmt"}), "1254");
}

// A block without a child BMS requires is noted: a part whose type no
// subtotal tells is no part of any type; a block the document may do
// without is left out, its values named in the note with its line; one
// the document may not do without is kept.
TEST_F(FaultyEstimate, AMissingRequiredChildIsNoted) {
  EXPECT_EQ(line(1)->lastChild("PartInfo"), nullptr);
  EXPECT_EQ(notesAt(doc(), "/DamageLineInfo/PartInfo"),
            "warn line 2: LIN.PART_TYPE is blank and no one subtotal of the estimate takes the part of 42.5 by its "
            "taxability and amount, so its part type is not known; the part is left out; with it go PartNum "
            "\"71502-TVA-A00\" (LIN.OEM_PARTNO), PartPrice \"42.5\" (LIN.ACT_PRICE) and Quantity \"1\" "
            "(LIN.PART_QTY)\n");
  EXPECT_EQ(line(2)->lastChild("PartInfo")->lastChild("NonOEM"), nullptr);
  EXPECT_TRUE(notesAt(doc(), "/DamageLineInfo/PartInfo/NonOEM")
                  .starts_with("warn line 3: no value for the required NonOEMPartNum, so the block is left out; with "
                               "it go PartType \"PAA\" (LIN.PART_TYPE), "))
      << notesAt(doc(), "/DamageLineInfo/PartInfo/NonOEM");
  EXPECT_NE(notesAt(doc(), "/ProfileInfo/RateInfo").find("warn no value for the required RateType\n"),
            std::string::npos)
      << notesAt(doc(), "/ProfileInfo/RateInfo");
}

// A full name is not taken for a last name: it is the estimator's
// identifier as it stands.
TEST_F(FaultyEstimate, TheEstimatorsFullNameIsNotALastName) {
  const Node* name = root().lastChild("AdminInfo")->lastChild("Estimator")->lastChild("Party")->lastChild(
      "PersonInfo")->lastChild("PersonName");
  EXPECT_EQ(text(name, {"FirstName"}), "Marco");
  EXPECT_EQ(name->lastChild("LastName"), nullptr);
  EXPECT_EQ(text(&root(), {"EstimatorIDs", "CurrentEstimatorID"}), "Marco Reyes");
}

// The count says how many blocks the records gave.
TEST_F(FaultyEstimate, TheInstanceCountSaysWhatWasWritten) {
  int suppliers = 0;
  for (const Node& c : root().lastChild("AdminInfo")->Children) suppliers += c.Name == "Supplier";
  EXPECT_EQ(suppliers, 2);
  EXPECT_EQ(notesAt(doc(), "/AdminInfo/Supplier"), "info 2 instance(s) from 3 .VEN record(s)\n");
  EXPECT_EQ(notesAt(doc(), "/DamageLineInfo"), "info 4 instance(s) from 4 .LIN record(s)\n");
}

// The notes speak of what the program embeds, its own mapping and schema
// order: none cites a workbook, CIECA or a BMS release as their source.
TEST_F(FaultyEstimate, NoNoteClaimsASourceTheProgramDoesNotEmbed) {
  for (const Note& n : doc().Notes)
    for (const char* claim : {"workbook", "CIECA", "2024R1", "no BMS element", "not a BMS code"})
      EXPECT_EQ(n.Message.find(claim), std::string::npos) << n.XPath << ": " << n.Message;
}

// The grand totals carry the sub-types real estimates give them.
TEST(GrandTotals, SubTypesFollowRealEstimates) {
  auto set = convtest::convertSet("grand_src",
                                  [](const std::string& dir) { return convtest::writeRealisticSet(dir, "GT1", 12); });
  ASSERT_NE(set, nullptr);
  std::string got;
  for (const Node& s : set->doc.Root.lastChild("RepairTotalsInfo")->Children)
    if (s.Name == "SummaryTotalsInfo")
      got += text(&s, {"TotalType"}) + " " + text(&s, {"TotalSubType"}) + " " + text(&s, {"TotalTypeDesc"}) + " " +
             text(&s, {"TotalAmt"}) + "\n";
  EXPECT_EQ(got,
            "TOT CE Gross Total 2110.21\n"
            "TOT D2 Deductible 500\n"
            "TOT TT Net Total 1610.21\n"
            "TOT T Total Tax 110.01\n");
}

// A set without subtotals and totals has no repair totals, and says so.
TEST(GrandTotals, ASetWithoutTotalsSaysSo) {
  auto set = convtest::convertSet("nototals_src", [](const std::string& dir) {
    bool ok = convtest::writeRealisticSet(dir, "NT1", 3);
    std::filesystem::remove(dir + "/NT1.STL");
    std::filesystem::remove(dir + "/NT1.TTL");
    return ok;
  });
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(holds(set->doc.Root, "RepairTotalsInfo"));
  EXPECT_EQ(notesAt(set->doc, "/RepairTotalsInfo"),
            "warn no STL subtotal or TTL total carries an amount, so the document has no repair totals\n");
}

// A block that the export fills without the code BMS requires, and without
// an amount, may still hold values: a payment's payee, date, check and
// memo; an alternate part's number and supplier; an included operation.
// The document cannot carry them, and a note names each one.
TEST(Values, ABlockWithoutItsAmountOrCodeNamesWhatItHeld) {
  auto set = convtest::convertSet("unpriced_blocks", [](const std::string& dir) {
    std::string p = dir + "/UNP1";
    return convtest::writeRealisticSet(dir, "UNP1", 3) &&
           convtest::writeTable(p + ".LIN",
                                {"LINE_NO:N3", "LINE_DESC:C40", "PART_TYPE:C4", "ALT_PARTNO:C25", "ALT_CO_ID:C20",
                                 "ALT_PARTM:C45", "ACT_PRICE:N9.2", "PART_QTY:N2", "MOD_LBR_TY:C4",
                                 "MOD_LB_HRS:N5.1", "LBR_OP:C4", "LBR_INC:L"},
                                {{"1", "Door shell", "", "LKQ-55120", "LKQ2", "Door shell, white", "0.00", "1", "",
                                  "0.0", "", "F"},
                                 {"2", "R&I mirror", "", "", "", "", "0.00", "0", "", "0.0", "OP11", "T"}}) &&
           convtest::writeTable(p + ".AD1",
                                {"INS_CO_NM:C35", "PAY_AMT:N9.2", "PAY_DATE:D", "PAYEE_NMS:C80", "PAY_CHKNM:C16",
                                 "PAY_TYPE:C2", "PAY_MEMO:C40"},
                                {{"Lakeshore Mutual", "", "20260921", "Maren Lindqvist", "104477", "CK",
                                  "first of two"}});
  });
  ASSERT_NE(set, nullptr);
  std::string notes;
  for (const Note& n : set->doc.Notes)
    if (n.Message.find("with it go") != std::string::npos && n.XPath != "/ClaimInfo/LossInfo")
      notes += n.Message.substr(0, n.Message.find(',', n.Message.find("with it go"))) + "\n";
  EXPECT_EQ(notes,
            "no value for the required PayerType and PaymentAmt, so the block is left out; with it go PaymentType "
            "\"CK\" (AD1.PAY_TYPE)\n"
            "line 1: no value for the required PartType, so the block is left out; with it go NonOEMPartNum "
            "\"LKQ-55120\" (LIN.ALT_PARTNO)\n"
            "line 1: no value for the required PartType, so the block is left out; with it go PartPrice \"0\" "
            "(LIN.ACT_PRICE)\n"
            "line 2: no value for the required LaborType, so the block is left out; with it go LaborOperation "
            "\"OP11\" (LIN.LBR_OP)\n");
  // Each value the blocks held is in a note.
  EXPECT_EQ(convtest::reach(set->tx, set->doc).silent, std::vector<std::string>{});
}

// A number is written as the decimal its field holds, every digit of it,
// and a line's price is its unit price times its quantity to the cent in
// decimal: a double would make 20 nines 1e20 and cut a long fraction.
TEST(Numbers, EachIsWrittenAsItsFieldHoldsIt) {
  struct Case {
    const char *price, *qty;
    const char *unit, *extended;  // UnitPartPrice and PartPrice; "" for none
  } cases[] = {
      {"99999999999999999999", "1", "99999999999999999999", "99999999999999999999"},
      {"99999999999999999999", "3", "99999999999999999999", "299999999999999999997"},
      {"12.3456789012345678", "2", "12.3456789012345678", "24.69"},
      {"+0061.20", "2", "61.2", "122.4"},
      {"-412.50", "1", "-412.5", "-412.5"},
      {"", "1", "", ""},
      {"**********************", "1", "", ""},
  };
  std::vector<std::string_view> specs = convtest::kLinFields;
  for (std::string_view& f : specs)
    if (f.starts_with("DB_PRICE") || f.starts_with("ACT_PRICE")) f = f.starts_with("DB") ? "DB_PRICE:N22.16" : "ACT_PRICE:N22.16";
  std::vector<std::vector<std::string>> lines;
  for (const Case& c : cases) {
    std::string no = std::to_string(lines.size() + 1);
    lines.push_back({no, "Part " + no, "PAN", "PN-" + no, c.price, c.price, c.qty, "", "0", "0", "0", "F", "F"});
  }
  auto set = convtest::convertSet("exact_numbers", [&](const std::string& dir) {
    return convtest::writeFrontEnd(dir, {}) && convtest::writeTable(dir + "/FRONT1.LIN", specs, lines) &&
           convtest::writeTable(dir + "/FRONT1.STL",
                                {"TTL_TYPE:C4", "TTL_TYPECD:C4", "T_AMT:N24.2", "TAX_AMT:N9.2", "TTL_AMT:N24.2",
                                 "T_DISCAMT:N24.2", "NT_DISC:N24.2"},
                                {{"PA", "PAN", "99999999999999999999.00", "0.00", "99999999999999999998.99", "0.01",
                                  "99999999999999999999"}});
  });
  ASSERT_NE(set, nullptr);
  Node root = convtest::readBack(set->doc);
  std::vector<const Node*> got = convtest::all(root, "DamageLineInfo");
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(text(got[i], {"PartInfo", "UnitPartPrice"}), c.unit) << "line " << i + 1 << " priced " << c.price;
    EXPECT_EQ(text(got[i], {"PartInfo", "PartPrice"}), c.extended) << "line " << i + 1 << " priced " << c.price;
    EXPECT_EQ(text(got[i], {"PartInfo", "OEMPartPrice"}), c.unit) << "line " << i + 1 << " priced " << c.price;
  }
  EXPECT_TRUE(noted(set->doc, "line 7: LIN.ACT_PRICE holds \"**********************\", which is not a number; no "
                              "element gets it"));
  const Node* parts = convtest::all(*root.lastChild("RepairTotalsInfo"), "PartsTotalsInfo").at(0);
  EXPECT_EQ(text(parts, {"TaxableAmt"}), "99999999999999999999");
  EXPECT_EQ(text(parts, {"TotalAmt"}), "99999999999999999998.99");
  EXPECT_EQ(text(parts, {"TotalAdjustmentInfo", "TotalAdjustmentAmt"}), "99999999999999999999.01");
}

// Memo text the memo file does not hold, because the file is empty or was
// cut inside a memo, is a finding of the read naming the table, record and
// field, and a note of the document; intact, it is read whole and noted
// nowhere.
TEST(MemoText, ALostMemoIsAFindingAndANote) {
  struct Case {
    const char* what;
    uintmax_t dbtSize;  // what is left of the memo file; -1 leaves it whole
    std::string why;
  } cases[] = {
      {"intact", uintmax_t(-1), ""},
      {"emptied", 0, "memo block 1 beyond end of file"},
      {"cut inside the second memo", 1024 + 100, "memo block 2 runs to the end of the file without an end marker"},
  };
  for (const Case& c : cases) {
    auto set = convtest::convertSet("memo_src", [&](const std::string& dir) {
      if (!convtest::writeRealisticSet(dir, "MM1", 3)) return false;
      auto t = dbfgen::New({{"INSD_LN", 'C', 20}, {"LOSS_MEMO", 'M', 10}}, dbfgen::kMemoIII, dbf::Date(2026, 9, 21));
      t.Append({"Owens", "hit from behind at the light"});
      t.Append({"Owens", std::string(600, 'w')});
      if (!t.Write(dir + "/MM1.AD1")) return false;
      std::error_code ec;
      if (c.dbtSize != uintmax_t(-1)) std::filesystem::resize_file(dir + "/MM1.DBT", c.dbtSize, ec);
      return !ec;
    });
    ASSERT_NE(set, nullptr) << c.what;
    std::string findings;
    for (const ems::Issue& i : set->tx.Issues)
      if (i.Kind == "AD1") findings += i.String() + "\n";
    const std::string memoNotes = notesAt(set->doc, "/ClaimInfo/LossInfo/Facts/LossMemo");
    if (c.why.empty()) {
      EXPECT_EQ(findings, "") << c.what;
      EXPECT_EQ(memoNotes, "") << c.what;
      EXPECT_EQ(set->tx.Records("AD1").at(1).Values.at("LOSS_MEMO").AsText(), std::string(600, 'w'));
      continue;
    }
    std::string record = c.dbtSize == 0 ? "of 2 records cannot be read (records 0 1)" : "of record 1 cannot be read";
    EXPECT_EQ(findings, "[warn] AD1.LOSS_MEMO: memo text " + record + ": " + c.why + "\n") << c.what;
    EXPECT_EQ(memoNotes, std::string("warn AD1.LOSS_MEMO: the memo text of ") + (c.dbtSize == 0 ? "2" : "1") +
                             " record(s) could not be read; the document lacks it\n")
        << c.what;
  }
}

// Field names written in lower case are the same fields: the document of
// such an export is the document of the one written in capitals.
TEST(Values, FieldNamesInAnyCaseGiveTheSameDocument) {
  auto upper = convtest::convertSet("names_upper", [](const std::string& dir) {
    return convtest::writeRealisticSet(dir, "CASE", 3);
  });
  auto lower = convtest::convertSet("names_lower", [](const std::string& dir) {
    if (!convtest::writeRealisticSet(dir, "CASE", 3)) return false;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() == ".DBT") continue;
      std::string b;
      {
        std::ifstream in(e.path(), std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), {});
      }
      for (size_t at = 32; at + 32 <= b.size() && b[at] != '\x0D'; at += 32)
        for (size_t k = at; k < at + 11 && b[k] != '\0'; ++k) b[k] = static_cast<char>(std::tolower(b[k]));
      std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << b;
    }
    return true;
  });
  ASSERT_TRUE(upper && lower);
  EXPECT_GT(upper->doc.Mapped, 50);
  EXPECT_EQ(lower->doc.Mapped, upper->doc.Mapped);
  std::string a, b;
  texts(upper->doc.Root, a);
  texts(lower->doc.Root, b);
  // The request id is made from the exact bytes, which differ.
  a.erase(0, a.find('\n'));
  b.erase(0, b.find('\n'));
  EXPECT_EQ(b, a);
  EXPECT_EQ(lower->tx.Issues.size(), upper->tx.Issues.size());
}

}  // namespace
}  // namespace value_check
}  // namespace bms
