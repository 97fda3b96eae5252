/*
 * Tests how Writer turns an in-memory EMS transaction into a BMS document through a mapping of
 * rules: per-record blocks, typed value forms, generated values, joined dates and phones, code
 * lists, and the notes each case produces. transaction builds the EMS input, row builds a rule
 * from a path plus an optional "FILE.FIELD" source and constant, and the WriterTest fixture's
 * write runs a Writer and returns the document, with get and count reading it back. Each test gets
 * the EST5 zone and a fake clock, so local times carry -05:00 and the written time is fixed. Tests
 * that pass the root "TestRq" keep the schema-order typed check off their made-up paths.
 */
#include "bms/writer.h"

#include <tuple>

#include <gtest/gtest.h>

#include "bms/format.h"
#include "testing/fake_clock.h"
#include "platform/local_zone.h"

namespace bms {
namespace {

using V = dbf::TypedValue;
using Fields = std::map<std::string, V>;

// A transaction built in memory: kind -> records.
ems::Transaction transaction(std::map<std::string, std::vector<Fields>> tables) {
  // These four values are what rqUIDSeed joins into "ABC|Estimate|0|C" when no content hash is
  // set, with the letter E read as Estimate.
  ems::Transaction tx;
  tx.Stem = "ABC";
  tx.Type.Letter = "E";
  tx.Supplement = 0;
  tx.Vendor = "C";
  for (auto& [kind, records] : tables) {
    ems::File f;
    f.Kind = kind;
    // Records are numbered from 0 in the order given; the map orders the files by kind name.
    for (size_t i = 0; i < records.size(); i++) f.Records.push_back(ems::Record{int64_t(i), records[i]});
    tx.Files[kind] = std::move(f);
  }
  return tx;
}

// For the path "/DamageLineInfo/LineNum", Field becomes "LineNum". A source such as "LIN.LINE_NO"
// is split at its first dot into EMSFile "LIN" and EMSField "LINE_NO". An empty source leaves
// HasSource and both EMS names at their defaults.
Rule row(std::string num, std::string path, std::string src = "", std::string constant = "") {
  Rule r;
  r.Num = std::move(num);
  r.XPath = std::move(path);
  r.Field = r.Segments().back();
  if (!src.empty()) {
    r.EMSFile = src.substr(0, src.find('.'));
    r.EMSField = src.substr(src.find('.') + 1);
    r.HasSource = true;
  }
  r.Constant = std::move(constant);
  return r;
}

class WriterTest : public ::testing::Test {
 protected:
  // EST5 has no daylight-saving rule, so even dates in March or September show -05:00.
  void SetUp() override { platform::SetLocalZoneForTest("EST5"); }
  // The zone is set back to UTC after each test, so the EST5 setting does not reach other tests.
  void TearDown() override { platform::SetLocalZoneForTest("UTC"); }

  // Message names the root; a name the schema order does not know keeps
  // the typed check and the sort off the made-up paths of a test mapping.
  Document write(std::vector<Rule> rules, const ems::Transaction& tx, Options o = {},
                 std::string message = "VehicleDamageEstimateAddRq") {
    // Each call builds a fresh Writer on the shared fake clock, so two writes of the same
    // transaction see the same time.
    Writer w(Mapping{std::move(message), "", "", std::move(rules)}, std::move(o), clock_);
    auto doc = w.Write(tx);
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
  }
  // Tests read an empty result as the element being absent or empty; get does not tell those two
  // apart.
  static std::string get(const Document& d, std::vector<std::string> path) {
    std::string text;
    d.Root.Get(path, &text);
    return text;
  }
  // count looks only at direct children, so a Communications block nested deeper under a person is
  // not counted from the root.
  static int count(const Node& n, std::string_view name) {
    int c = 0;
    for (const Node& child : n.Children) c += child.Name == name;
    return c;
  }

  base::FakeClock clock_{1'700'000'000'000'000'000};
};

TEST_F(WriterTest, RequestIdentifierIsDerivedFromTheContent) {
  ems::Transaction tx = transaction({});
  // No content hash is set yet, so the seed is built from the transaction's identity fields.
  EXPECT_EQ(rqUIDSeed(tx), "ABC|Estimate|0|C");
  // Computed independently: SHA-256 of "ostrel/RqUID\0ABC|Estimate|0|C",
  // version and variant bits set.
  EXPECT_EQ(DeriveUUID(rqUIDSeed(tx)), "6f6cbd0c-61bc-420b-ab93-cbf1e446f560");
  // Once a 64-character content hash is present, it alone becomes the seed, replacing the identity
  // fields.
  tx.ContentHash = std::string(64, 'a');
  EXPECT_EQ(rqUIDSeed(tx), tx.ContentHash);

  std::vector<Rule> rules = {row("1", "/RqUID")};
  Document a = write(rules, tx), b = write(rules, tx);
  EXPECT_EQ(get(a, {"RqUID"}), DeriveUUID(tx.ContentHash));
  EXPECT_EQ(get(a, {"RqUID"}), get(b, {"RqUID"}));
  // The RqUID rule has neither a source nor a constant, so its value counts as generated.
  EXPECT_EQ(a.Generated, 1);
  // An RqUID given in Options is written as is, in place of the derived identifier.
  EXPECT_EQ(get(write(rules, tx, Options{.RqUID = "fixed"}), {"RqUID"}), "fixed");
}

// Rules under one block read from one EMS file repeat the block once per record of that file.
TEST_F(WriterTest, PerRecordGroupsRepeatOncePerRecord) {
  std::vector<Rule> rules = {row("1", "/DamageLineInfo/LineNum", "LIN.LINE_NO"),
                             row("2", "/DamageLineInfo/LineDesc", "LIN.LINE_DESC")};
  Document three = write(rules, transaction({{"LIN",
                                              {{{"LINE_NO", V::OfInt(1)}, {"LINE_DESC", V::OfText("Bumper")}},
                                               {{"LINE_NO", V::OfInt(2)}, {"LINE_DESC", V::OfText("Grille")}},
                                               {{"LINE_NO", V::OfInt(3)}}}}}),
                         {}, "TestRq");
  std::vector<Node*> lines = three.Root.childrenNamed("DamageLineInfo");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]->lastChild("LineDesc")->Text, "Grille");
  EXPECT_EQ(lines[2]->lastChild("LineDesc"), nullptr);
  // Mapped is 5: three LineNum values and two LineDesc values. Skipped is 1, for the third
  // record's missing LINE_DESC, which gives that block no LineDesc.
  EXPECT_EQ(three.Mapped, 5);
  EXPECT_EQ(three.Skipped, 1);
  EXPECT_EQ(three.Notes, (NoteList{{"info", "/DamageLineInfo", "3 instance(s) from 3 .LIN record(s)"}}));

  // With no LIN file there is no block and no count note, rather than an empty block.
  Document none = write(rules, transaction({}), {}, "TestRq");
  EXPECT_EQ(count(none.Root, "DamageLineInfo"), 0);
  EXPECT_TRUE(none.Notes.empty());
}

// A record whose first value is blank still gets a block of its own, and a
// constant among a block's rows (a supplier's qualifier) lands in each.
TEST_F(WriterTest, EveryRecordGetsItsOwnBlock) {
  std::vector<Rule> rules = {row("1", "/ProfileInfo/RateInfo/RateType", "PFP.PRT_TYPE"),
                             row("2", "/ProfileInfo/RateInfo/TaxRate", "PFP.PRT_TAX_RT"),
                             row("3", "/AdminInfo/Supplier/Party/OrgInfo/CompanyName", "VEN.VND_CO_NM"),
                             row("4", "/AdminInfo/Supplier/Party/OrgInfo/IDInfo/IDQualifierCode", "", "\"CompanyID\""),
                             row("5", "/AdminInfo/Supplier/Party/OrgInfo/IDInfo/IDNum", "VEN.VND_CO_ID")};
  // The second PFP record has no PRT_TYPE. Its RateInfo is expected to be a block of its own, not
  // merged into the first.
  Document d = write(rules,
                     transaction({{"PFP", {{{"PRT_TYPE", V::OfText("PAN")}, {"PRT_TAX_RT", V::OfReal(5)}},
                                           {{"PRT_TAX_RT", V::OfReal(7)}}}},
                                  {"VEN", {{{"VND_CO_NM", V::OfText("Recycler")}, {"VND_CO_ID", V::OfText("LKQ2")}},
                                           {{"VND_CO_NM", V::OfText("Dealer")}, {"VND_CO_ID", V::OfText("TOY1")}}}}}),
                     {}, "TestRq");
  std::vector<Node*> rates = d.Root.lastChild("ProfileInfo")->childrenNamed("RateInfo");
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates[1]->lastChild("RateType"), nullptr);
  EXPECT_EQ(rates[1]->lastChild("TaxRate")->Text, "7");
  std::vector<Node*> suppliers = d.Root.lastChild("AdminInfo")->childrenNamed("Supplier");
  ASSERT_EQ(suppliers.size(), 2u);
  // The constant qualifier has no EMS source, yet it is written into each Supplier, one per VEN
  // record.
  for (Node* s : suppliers) {
    std::string q;
    s->Get({"Party", "OrgInfo", "IDInfo", "IDQualifierCode"}, &q);
    EXPECT_EQ(q, "CompanyID");
  }
  std::string id;
  suppliers[1]->Get({"Party", "OrgInfo", "IDInfo", "IDNum"}, &id);
  EXPECT_EQ(id, "TOY1");
}

// A rate keeps the decimals of its field, a one-letter flag reads as a
// boolean, and a value no row reads is named in a note.
TEST_F(WriterTest, DecimalsIndicatorsAndUncarriedValues) {
  std::vector<Rule> rules = {row("1", "/ProfileInfo/RateInfo/TaxRate", "PFL.LBR_TAXP"),
                             row("2", "/ProfileInfo/RateInfo/TaxableInd", "PFL.LBR_TAX_IN"),
                             row("3", "/ProfileInfo/RateInfo/RateDesc", "PFL.LBR_DESC")};
  ems::Transaction tx = transaction({{"PFL",
                                      {{{"LBR_TAXP", V::OfReal(9.975)}, {"LBR_TAX_IN", V::OfText("Y")},
                                        {"LBR_DESC", V::OfText("Body")}, {"LBR_SECRET", V::OfText("x")},
                                        {"LBR_ZERO", V::OfReal(0)}},
                                       {{"LBR_TAXP", V::OfReal(0.125)}, {"LBR_TAX_IN", V::OfText("n")}}}}});
  // Each tuple declares a DBF field's type and decimals. LBR_TAXP is numeric with 4 decimals, so
  // 9.975 and 0.125 are written in full rather than cut to two places.
  for (auto [name, type, dec] : {std::tuple{"LBR_TAXP", 'N', 4}, {"LBR_TAX_IN", 'C', 0}, {"LBR_DESC", 'C', 0},
                                 {"LBR_SECRET", 'C', 0}, {"LBR_ZERO", 'N', 2}}) {
    dbf::Field f;
    f.Name = name;
    f.Type = type;
    f.Decimal = dec;
    tx.Files["PFL"].Fields.push_back(f);
  }
  Document d = write(rules, tx, {}, "TestRq");
  std::vector<Node*> rates = d.Root.lastChild("ProfileInfo")->childrenNamed("RateInfo");
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates[0]->lastChild("TaxRate")->Text, "9.975");
  // The one-letter flags are read as booleans whatever their case: "Y" becomes true and "n"
  // becomes false.
  EXPECT_EQ(rates[0]->lastChild("TaxableInd")->Text, "true");
  EXPECT_EQ(rates[1]->lastChild("TaxRate")->Text, "0.125");
  EXPECT_EQ(rates[1]->lastChild("TaxableInd")->Text, "false");
  bool named = false;
  // The unread-value note is expected to name PFL.LBR_SECRET. LBR_ZERO holds zero and LBR_DESC is
  // read by rule 3, so the note must not name either.
  for (const Note& n : d.Notes) {
    if (n.Message.find("PFL.LBR_SECRET") == std::string::npos) continue;
    named = true;
    EXPECT_EQ(n.Message.find("LBR_ZERO"), std::string::npos) << n.Message;
    EXPECT_EQ(n.Message.find("LBR_DESC"), std::string::npos) << n.Message;
  }
  EXPECT_TRUE(named);
}

// A typed element holds its value in its form or is left out, with a note
// that names the EMS field and the value; never a 0 for what is unreadable.
TEST_F(WriterTest, TypedElementsInTheirFormOrLeftOut) {
  std::vector<Rule> rules = {row("1", "/DamageLineInfo/LineNum", "LIN.LINE_NO"),
                             row("2", "/DamageLineInfo/PartInfo/TaxableInd", "LIN.TAX_PART"),
                             row("3", "/VehicleInfo/VehicleDesc/OdometerInfo/OdometerReading", "VEH.V_MILEAGE"),
                             row("4", "/VehicleInfo/VehicleDesc/ModelYear", "VEH.V_MODEL_YR"),
                             row("5", "/DocumentInfo/DocumentVer/DocumentVerNum", "ENV.SUPP_NO"),
                             row("6", "/VehicleInfo/VehicleDesc/MakeDesc", "VEH.V_MAKEDESC"),
                             row("7", "/ApplicationInfo/DatabaseDateTime", "ENV.DB_DATE"),
                             row("8", "/DocumentInfo/CreateDateTime", "ENV.CREATE_DT")};
  // Each EMS value here is either out of its element's form or, as MakeDesc, DB_DATE and the
  // second TAX_PART, in form. Each out-of-form value yields exactly one warning below and no
  // element.
  ems::Transaction tx = transaction(
      {{"LIN", {{{"LINE_NO", V::OfInt(7)}, {"TAX_PART", V::OfText("?")}}, {{"LINE_NO", V::OfInt(8)},
                                                                          {"TAX_PART", V::OfText("T")}}}},
       {"VEH", {{{"V_MILEAGE", V::OfText("87 450")}, {"V_MODEL_YR", V::OfText("XX")}, {"V_MAKEDESC", V::OfText("Kia")}}}},
       {"ENV", {{{"SUPP_NO", V::OfText("2A")}, {"DB_DATE", V::OfText("20260901")}, {"CREATE_DT", V::OfText("2026-9-1")}}}}});
  Document d = write(rules, tx, {}, "TestRq");
  std::string notes;
  for (const Note& n : d.Notes)
    if (n.Severity == "warn") notes += n.XPath.str() + ": " + n.Message + "\n";
  EXPECT_EQ(notes,
            "/VehicleInfo/VehicleDesc/OdometerInfo/OdometerReading: VEH.V_MILEAGE holds \"87 450\", which is not a "
            "number; OdometerReading is left out\n"
            "/VehicleInfo/VehicleDesc/ModelYear: VEH.V_MODEL_YR holds \"XX\", which is not a model year; ModelYear is "
            "left out\n"
            "/DocumentInfo/DocumentVer/DocumentVerNum: ENV.SUPP_NO holds \"2A\", which is not a whole number; "
            "DocumentVerNum is left out\n"
            "/DocumentInfo/CreateDateTime: ENV.CREATE_DT holds \"2026-9-1\", which is not a date; CreateDateTime is "
            "left out\n"
            "/DamageLineInfo/PartInfo/TaxableInd: line 7: LIN.TAX_PART holds \"?\", which is not a yes or no; "
            "TaxableInd is left out\n"
            // A flag beside no part is of no part, and said so.
            "/DamageLineInfo/PartInfo: line 8: the line has no part (no part type, number or price), so the part "
            "block is left out; with it go TaxableInd \"true\" (LIN.TAX_PART)\n");
  std::vector<Node*> lines = d.Root.childrenNamed("DamageLineInfo");
  ASSERT_EQ(lines.size(), 2u);
  // Neither line keeps a PartInfo: the first line's flag is unreadable, and the second line's flag
  // is readable but has no part to stand beside.
  EXPECT_EQ(lines[0]->lastChild("PartInfo"), nullptr);
  EXPECT_EQ(lines[1]->lastChild("PartInfo"), nullptr);
  EXPECT_EQ(get(d, {"VehicleInfo", "VehicleDesc", "MakeDesc"}), "Kia");
  // The compact EMS date "20260901" is turned into a full local date-time at midnight, even though
  // lexicalMismatch rejects that compact text for DatabaseDateTime.
  EXPECT_EQ(get(d, {"ApplicationInfo", "DatabaseDateTime"}), "2026-09-01T00:00:00.000000-05:00");
  EXPECT_EQ(d.Root.lastChild("VehicleInfo")->lastChild("VehicleDesc")->lastChild("ModelYear"), nullptr);
}

// An option line with a description and no code goes out as no option: no
// code is made up from its words, and its note names the description.
TEST_F(WriterTest, AnOptionWithoutItsCodeIsNoted) {
  std::vector<Rule> rules = {
      row("1", "/VehicleInfo/VehicleDesc/VehicleOptions/Option/OptionCode", "VEH.V_OPTIONS")};
  ems::Transaction tx =
      transaction({{"VEH", {{{"V_OPTIONS", V::OfMemo("A1;Air conditioning\r\n ; Power sunroof \r\nPS")}}}}});
  Document d = write(rules, tx);
  std::string notes;
  for (const Note& n : d.Notes)
    if (n.XPath.str().starts_with("/VehicleInfo/")) notes += n.XPath.str() + ": " + n.Message + "\n";
  const Node* options = &d.Root;
  // The walk stops at the first missing step and leaves options null, which the assertion then
  // reports together with the collected notes.
  for (const char* step : {"VehicleInfo", "VehicleDesc", "VehicleOptions"})
    if (options) options = options->lastChild(step);
  ASSERT_NE(options, nullptr) << notes;
  std::string got;
  for (const Node& o : options->Children) {
    std::string code, desc;
    o.Get({"OptionCode"}, &code);
    o.Get({"OptionDesc"}, &desc);
    got += code + "=" + desc + " ";
  }
  // Only two options remain; the line without a code makes no Option, as expected in the note.
  EXPECT_EQ(got, "A1=Air conditioning PS=PS ");
  EXPECT_EQ(notes,
            "/VehicleInfo/VehicleDesc/VehicleOptions/Option: no value for the required OptionCode, so the block is "
            "left out; with it go OptionDesc \"Power sunroof\" (VEH.V_OPTIONS)\n");
}

// A value written with U+FFFD is quoted in its note only beside its EMS
// field, by which masking judges it; one of no field is named by its
// element, so no masked page shows it in clear.
TEST_F(WriterTest, AReplacedCharacterOfNoFieldIsNotQuoted) {
  // The constant holds a control character and has no EMS source, so its note may name only the
  // element and must not quote the value.
  std::vector<Rule> rules = {row("1", "/Stray/Name", "", "Jo\x07hn Doe")};
  Document d = write(rules, transaction({}), {}, "TestRq");
  std::string notes;
  for (const Note& n : d.Notes)
    if (n.XPath == "/Stray/Name") notes += n.Message + "\n";
  EXPECT_EQ(notes,
            "Name holds a character that XML cannot carry (a control character or a byte that is not UTF-8); it is "
            "written as U+FFFD\n");
}

TEST(LexicalForm, ByElementName) {
  struct Case {
    const char* element;
    const char* text;
    // An empty want means lexicalMismatch accepts the text. Otherwise want is the phrase naming
    // the form the text fails, the same phrase the writer's notes use after "which is not".
    const char* want;  // empty: in its form
  } cases[] = {
      {"TaxableInd", "true", ""},      {"TaxableInd", "X", "a yes or no"},  {"PartPrice", "-12.5", ""},
      {"PartPrice", "1e3", "a number"}, {"Percentage", ".5", ""},           {"Percentage", "x", "a number"},
      {"LineNum", "12", ""},           {"LineNum", "1.5", "a whole number"}, {"ModelYear", "2019", ""},
      {"ModelYear", "19", ""},         {"ModelYear", "201", "a model year"},
      {"CreateDateTime", "2026-03-08T02:30:00.000000-05:00", ""},
      {"DatabaseDateTime", "20260308", "a date"},
      {"LineDesc", "anything at all", ""},
      {"RateType", "LAB", ""},
  };
  // Exponents such as "1e3" fail the number form, while ".5" passes. A model year passes with two
  // or four digits but not three. Names with no form, such as LineDesc and RateType, accept any
  // text.
  for (const Case& c : cases) EXPECT_EQ(lexicalMismatch(c.element, c.text), c.want) << c.element << " " << c.text;
}

// One secondary point per listed code; an EMS 2.0x code moves to its BMS
// number or, without one, is left out with a note.
TEST_F(WriterTest, PointsOfImpact) {
  std::vector<Rule> rules = {row("1", "/ClaimInfo/LossInfo/Facts/PrimaryPOI/POICode", "VEH.IMPACT_1"),
                             row("2", "/ClaimInfo/LossInfo/Facts/SecondaryPOI/POICode", "VEH.IMPACT_2")};
  // codes lists Facts' children in order, name and POICode, so the test sees both how many points
  // there are and which kind each one is.
  auto codes = [](const Document& d) {
    std::string got;
    for (const Node& c : d.Root.lastChild("ClaimInfo")->lastChild("LossInfo")->lastChild("Facts")->Children)
      got += c.Name + "=" + c.lastChild("POICode")->Text + " ";
    return got;
  };
  // IMPACT_2 holds three codes separated by commas, with and without a blank. Each becomes its own
  // SecondaryPOI, and "07" keeps its leading zero.
  ems::Transaction tx = transaction({{"VEH", {{{"IMPACT_1", V::OfText("28")}, {"IMPACT_2", V::OfText("12, 35,07")}}}}});
  tx.Envelope.EMSVersion = "2.6";
  Document current = write(rules, tx, {}, "TestRq");
  EXPECT_EQ(codes(current), "PrimaryPOI=28 SecondaryPOI=12 SecondaryPOI=35 SecondaryPOI=07 ");
  EXPECT_TRUE(current.Notes.empty());

  tx.Envelope.EMSVersion = "2.01";
  // Under EMS 2.01, 28 is rewritten as 21 with an info note, and 35 is dropped with a warning. The
  // warning is listed first, because notes are sorted by severity.
  Document old = write(rules, tx, {}, "TestRq");
  EXPECT_EQ(codes(old), "PrimaryPOI=21 SecondaryPOI=12 SecondaryPOI=07 ");
  EXPECT_EQ(old.Notes,
            (NoteList{
                {"warn", "/ClaimInfo/LossInfo/Facts/SecondaryPOI/POICode",
                 "point of impact \"35\" of EMS 2.01 has no BMS equivalent; left out"},
                {"info", "/ClaimInfo/LossInfo/Facts/PrimaryPOI/POICode",
                 "point of impact \"28\" of EMS 2.01 written as BMS 21"},
            }));
}

TEST_F(WriterTest, GeneratedStatusAndVersionCode) {
  std::vector<Rule> rules = {row("1", "/DocumentInfo/DocumentStatus", "ENV.STATUS"),
                             row("2", "/DocumentInfo/DocumentVer/DocumentVerCode")};
  ems::Transaction tx = transaction({});
  // With no ENV file there is no status value, so DocumentStatus stays empty.
  Document plain = write(rules, tx);
  EXPECT_EQ(get(plain, {"DocumentInfo", "DocumentStatus"}), "");
  // The typed check says what the document information lacks besides, and
  // what the document lacks.
  ASSERT_EQ(plain.Notes.size(), 3u);
  EXPECT_EQ(plain.Notes[0],
            (Note{"warn", "/DocumentInfo", "no value for the required BMSVer, DocumentType and CreateDateTime"}));
  EXPECT_EQ(plain.Notes[1].XPath, "/");
  EXPECT_EQ(plain.Notes[2].Message.rfind("not taken from EMS: EMS stores this as a boolean", 0), 0u);
  // DocumentVerCode has no source and is generated. EM goes with an estimate at supplement 0; the
  // committed case, at supplement 2, gives SV.
  EXPECT_EQ(get(plain, {"DocumentInfo", "DocumentVer", "DocumentVerCode"}), "EM");

  // A status only comes out once the envelope marks that it has one; committed then reads as "C".
  tx.Envelope.HasStatus = tx.Envelope.Committed = true;
  tx.Supplement = 2;
  Document committed = write(rules, tx);
  EXPECT_EQ(get(committed, {"DocumentInfo", "DocumentStatus"}), "C");
  EXPECT_EQ(get(committed, {"DocumentInfo", "DocumentVer", "DocumentVerCode"}), "SV");
}

// The envelope's supplement number reads as the lines' markers do, and a
// supplement transaction without a readable number is still a supplement.
TEST_F(WriterTest, TheSupplementOfTheEnvelope) {
  std::vector<Rule> rules = {row("1", "/DocumentInfo/DocumentVer/DocumentVerNum", "ENV.SUPP_NO"),
                             row("2", "/DocumentInfo/DocumentVer/DocumentVerCode")};
  struct Case {
    const char* suppNo;
    const char* transType;
    const char* code;
    const char* number;
  } cases[] = {
      {"0", "E", "EM", "0"},  {"2", "S", "SV", "2"},  {"S02", "S", "SV", "2"}, {"s1", "E", "SV", "1"},
      {"E01", "E", "EM", "0"}, {"", "S", "SV", ""},   {"X", "S", "SV", ""},    {"", "E", "EM", ""},
  };
  for (const Case& c : cases) {
    ems::Transaction tx = transaction({{"ENV", {{{"SUPP_NO", V::OfText(c.suppNo)}}}}});
    tx.Type.Letter = c.transType;
    // Supplement is set the way the envelope would be read, so the number and the code come from
    // the same text.
    tx.Supplement = ems::parseSupplement(c.suppNo);
    Document d = write(rules, tx);
    EXPECT_EQ(get(d, {"DocumentInfo", "DocumentVer", "DocumentVerCode"}), c.code) << c.suppNo << " " << c.transType;
    EXPECT_EQ(get(d, {"DocumentInfo", "DocumentVer", "DocumentVerNum"}), c.number) << c.suppNo << " " << c.transType;
  }
}

TEST_F(WriterTest, FacilityFromTheEstimateOrTheRegistration) {
  std::vector<Rule> rules = {row("1", "/AdminInfo/RepairFacility/Party/OrgInfo/IDInfo/IDNum", "AD2.RF_CO_ID")};
  // The estimate names F2 while the PC is registered to F1. F2 is still written, with a single
  // note about the mismatch.
  Document other =
      write(rules, transaction({{"AD2", {{{"RF_CO_ID", V::OfText("F2")}}}}}), {.FacilityID = "F1"}, "TestRq");
  EXPECT_EQ(get(other, {"AdminInfo", "RepairFacility", "Party", "OrgInfo", "IDInfo", "IDNum"}), "F2");
  ASSERT_EQ(other.Notes.size(), 1u);
  EXPECT_EQ(other.Notes[0].Message,
            "this estimate names facility \"F2\" but this PC is registered to F1; the backend will refuse it as a shop "
            "mismatch");

  // A blank facility ID counts as no value. The registered ID from Options fills in, and it still
  // counts as mapped, so Mapped is 1.
  Document empty =
      write(rules, transaction({{"AD2", {{{"RF_CO_ID", V::OfText("  ")}}}}}), {.FacilityID = "F1"}, "TestRq");
  EXPECT_EQ(get(empty, {"AdminInfo", "RepairFacility", "Party", "OrgInfo", "IDInfo", "IDNum"}), "F1");
  EXPECT_EQ(empty.Mapped, 1);
}

TEST_F(WriterTest, DateTimesAndPhones) {
  // pair puts two rules on one path with different sources and formats, so the writer joins a date
  // field with a time field, or a phone with its extension.
  auto pair = [](std::string path, std::string a, std::string b, std::string fa, std::string fb) {
    Rule x = row("1", path, a), y = row("1", path, b);
    x.EMSFormat = fa;
    y.EMSFormat = fb;
    return std::vector<Rule>{x, y};
  };
  std::vector<Rule> rules;
  for (auto& r : pair("/DocumentInfo/CreateDateTime", "ENV.CREATE_DT", "ENV.CREATE_TM", "YYYYMMDD", "HHMMSS"))
    rules.push_back(r);
  for (auto& r : pair("/DocumentInfo/TransmitDateTime", "ENV.TRANSMT_DT", "ENV.TRANSMT_TM", "YYYYMMDD", "HHMM"))
    rules.push_back(r);
  for (auto& r : pair("/A/CommPhone", "AD1.INS_PH1", "AD1.INS_PH1X", "", "")) rules.push_back(r);
  for (auto& r : pair("/B/CommPhone", "AD1.INS_PH2", "AD1.INS_PH2X", "", "")) rules.push_back(r);
  Document d = write(rules, transaction({{"ENV",
                                          {{{"CREATE_DT", V::OfTime(dbf::Date(2025, 3, 1))},
                                            {"CREATE_TM", V::OfText("143000")},
                                            {"TRANSMT_DT", V::OfTime(dbf::Date(2025, 3, 1))},
                                            {"TRANSMT_TM", V::OfText("1430")}}}},
                                         {"AD1",
                                          {{{"INS_PH1", V::OfText("555 123 4567")},
                                            {"INS_PH2", V::OfText("")},
                                            {"INS_PH2X", V::OfText("12")}}}}}),
                     {}, "TestRq");
  EXPECT_EQ(get(d, {"DocumentInfo", "CreateDateTime"}), "2025-03-01T14:30:00.000000-05:00");
  // The transmission's clock is the shop's, as the creation's is.
  EXPECT_EQ(get(d, {"DocumentInfo", "TransmitDateTime"}), "2025-03-01T14:30:00.000000-05:00");
  // The ten digits "555 123 4567" are written as "+1-555-1234567".
  EXPECT_EQ(get(d, {"A", "CommPhone"}), "+1-555-1234567");
  EXPECT_EQ(d.Root.lastChild("B"), nullptr);  // no fallback to the extension alone
  // The second phone has an extension but no number. No B element is made and the rule counts as
  // skipped.
  EXPECT_EQ(d.Skipped, 1);

  // A clock text that is no time of day leaves the day alone, and says so.
  std::vector<Rule> target = pair("/EventInfo/RepairEvent/TargetCompletionDateTime", "AD2.TAR_DATE", "AD2.TAR_TIME",
                                  "YYYYMMDD", "HHMM");
  // Each of "9999", "2400" and "16:0" fails as a time of day. The date is kept at 00:00 with a
  // single note naming both fields.
  for (const char* clock : {"9999", "2400", "16:0"}) {
    Document t = write(target,
                       transaction({{"AD2", {{{"TAR_DATE", V::OfTime(dbf::Date(2026, 4, 2))},
                                              {"TAR_TIME", V::OfText(clock)}}}}}),
                       {}, "TestRq");
    EXPECT_EQ(get(t, {"EventInfo", "RepairEvent", "TargetCompletionDateTime"}), "2026-04-02T00:00:00.000000-05:00");
    ASSERT_EQ(t.Notes.size(), 1u) << clock;
    EXPECT_EQ(t.Notes[0].Message, "AD2.TAR_TIME \"" + std::string(clock) +
                                      "\" is not a time of day; the element gives the day of AD2.TAR_DATE alone, at "
                                      "00:00");
  }
}

TEST_F(WriterTest, ConstantsCodesNamesAndRequiredElements) {
  Rule country = row("3", "/P/Addr/CountryCode", "AD1.INS_CTRY");
  country.CodeList = "Country Code";
  Rule required = row("4", "/P/Addr/City", "AD1.INS_CITY");
  required.Required = true;
  Rule absent = row("5", "/Q/Addr/City", "AD1.OWNR_CITY");
  absent.Required = true;
  Rule hint = row("6", "/P/Kind");
  hint.Notes = "Use \"E\" for estimates";
  std::vector<Rule> rules = {row("1", "/ApplicationInfo/ApplicationType", "", "\"Estimating\""),
                             row("2", "/Bad Name/X", "", "\"x\""),
                             country,
                             required,
                             absent,
                             hint};
  // "usa" goes through the Country Code list and is written as "US". The hint rule has no source
  // or constant, and its note "Use \"E\"" is expected to give P/Kind the value E.
  Document d = write(rules, transaction({{"AD1", {{{"INS_CTRY", V::OfText("usa")}}}}}), {}, "TestRq");
  EXPECT_EQ(get(d, {"ApplicationInfo", "ApplicationType"}), "Estimating");
  EXPECT_EQ(get(d, {"P", "Addr", "CountryCode"}), "US");
  EXPECT_EQ(get(d, {"P", "Kind"}), "E");
  // Constant is 2 and Mapped is 1; the country code is the only value taken from EMS.
  EXPECT_EQ(d.Constant, 2);
  EXPECT_EQ(d.Mapped, 1);
  // Sorted by severity; the block that was never made draws no warning.
  EXPECT_EQ(d.Notes, (NoteList{
                         {"error", "/Bad Name/X", "skipped: \"Bad Name\" is not a legal XML element name"},
                         {"warn", "/P/Addr/City", "required by the mapping but no value was available"},
                     }));
}

TEST_F(WriterTest, NotesOfTheSubtotalsAndTheTypedCheckJoinTheDocuments) {
  std::vector<Rule> rules = {row("1", "/RqUID"), row("2", "/Bogus/X", "", "\"x\"")};
  ems::Transaction tx = transaction({{"STL", {{{"TTL_TYPE", V::OfText("LA")}, {"TTL_TYPECD", V::OfText("LAX")},
                                              {"T_AMT", V::OfReal(5)}}}}});
  // This write uses the VehicleDamageEstimateAddRq root, so the typed check runs and drops /Bogus,
  // which is not in the schema order.
  Document d = write(rules, tx);
  EXPECT_EQ(d.Root.lastChild("Bogus"), nullptr);
  ASSERT_GE(d.Notes.size(), 2u);
  // The subtotal note from the STL record comes before the typed check's note.
  EXPECT_EQ(d.Notes[0], (Note{"warn", "/RepairTotalsInfo",
                              "STL subtotal LAX has no BMS total type; its amounts are carried as LAU \"User Defined "
                              "Labor (EMS LAX)\""}));
  EXPECT_EQ(d.Notes[1], (Note{"warn", "/Bogus", "not in the embedded BMS schema order; left out"}));
}

TEST_F(WriterTest, EmbeddedMappingConvertsAnEstimate) {
  // NewWriterWithOptions uses the embedded mapping and returns either a writer or an error whose
  // message is printed on failure. The PartnerKey option is expected to reach the document's
  // PartnerKey element.
  auto w = NewWriterWithOptions({.PartnerKey = "PK"}, clock_);
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  ems::Transaction tx = transaction({
      {"ENV", {{{"EMS_VER", V::OfText("2.6")}, {"UNQFILE_ID", V::OfText("ABC")}, {"EST_SYSTEM", V::OfText("C")}}}},
      {"AD1", {{{"CLM_NO", V::OfText("CL-1")}, {"OWNR_LN", V::OfText("Lund")}, {"OWNR_PH1", V::OfText("5551234567")}}}},
      {"LIN", {{{"LINE_NO", V::OfInt(1)}}, {{"LINE_NO", V::OfInt(2)}}}},
      {"PFL", {{{"LBR_TYPE", V::OfText("LAB")}, {"LBR_RATE", V::OfReal(52.5)}}}},
  });
  auto doc = w->Write(tx);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(get(*doc, {"DocumentInfo", "BMSVer"}), "6.9.0");
  EXPECT_EQ(get(*doc, {"PartnerKey"}), "PK");
  EXPECT_EQ(get(*doc, {"ClaimInfo", "ClaimNum"}), "CL-1");
  // The day phone opens the owner's first communications block; the blocks
  // of the other qualifiers stay hollow and conformance drops them. A party
  // known by a person's name is that person, with the contact's phone.
  const Node* person = doc->Root.lastChild("AdminInfo")->lastChild("Owner")->lastChild("Party")->lastChild("PersonInfo");
  ASSERT_NE(person, nullptr);
  ASSERT_EQ(count(*person, "Communications"), 1);
  // The day phone is written under the WP qualifier, as the only Communications block of the
  // person.
  EXPECT_EQ(person->lastChild("Communications")->lastChild("CommQualifier")->Text, "WP");
  EXPECT_EQ(person->lastChild("Communications")->lastChild("CommPhone")->Text, "+1-555-1234567");
  EXPECT_EQ(get(*doc, {"ProfileInfo", "RateInfo", "RateTierInfo", "Rate"}), "52.5");
  EXPECT_EQ(count(doc->Root, "DamageLineInfo"), 2);
  bool bmsNote = false;
  for (const Note& n : doc->Notes)
    bmsNote = bmsNote || (n.XPath == "/DocumentInfo/BMSVer" && n.Severity == "info" &&
                          n.Message.find("declares BMS 6.9.0, while its element order and codes follow real BMS "
                                         "5.2.22 estimates") != std::string::npos);
  EXPECT_TRUE(bmsNote);
  // EMS names the estimating system by its letter only.
  EXPECT_EQ(get(*doc, {"ApplicationInfo", "ApplicationName"}), "CCC");
  // Written comes from the fake clock, not from the system time.
  EXPECT_EQ(doc->Written.Unix(), 1'700'000'000);
}

}  // namespace
}  // namespace bms
