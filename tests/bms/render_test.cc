/*
 * Tests the HTML summary page that WriteHTML builds for a converted document, along with the
 * masking helpers (maskingField, MaskingFunction, MaskNote) and vendorName. A Fixture fills an
 * ems::Transaction and a Document whose Source points at it; each test edits the fixture's fields
 * and then renders it with an optional mask. Checks are substring matches of exact HTML fragments:
 * the title and subtitle, identity rows, counter pills, notes, the indented tree and the footer.
 * The mask is a callback taking a field name and a value, and the tests record which field names
 * the page passes to it.
 */
#include "bms/render.h"

#include <sstream>

#include <gtest/gtest.h>

namespace bms {
namespace {

// The page is matched fragment by fragment, so unrelated markup elsewhere does not affect these
// checks.
bool has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

// doc.Source holds the address of tx, so tx is declared first: it is built before doc and
// destroyed after it.
struct Fixture {
  ems::Transaction tx;
  Document doc;

  Fixture() {
    tx.Stem = "EST1";
    tx.Type.Letter = "E";
    tx.Vendor = "c";
    tx.Supplement = 0;
    // The angle brackets let the Repair order row show that values are escaped (RO&lt;7&gt;).
    tx.RepairOrder = "RO<7>";
    tx.EstimateFile = "EF1";
    tx.Envelope.EMSVersion = "2.6";
    // Created is in UTC and is shown with seconds in the Created row. Written below is in local
    // time and appears in the subtitle to the minute, with its seconds dropped.
    tx.Envelope.Created = base::Time::Date(2025, 3, 1, 14, 5, 0, 0, base::Zone::UTC());
    tx.ContentHash = "ab12";
    doc.Message = "VehicleDamageEstimateAddRq";
    doc.Source = &tx;
    doc.Written = base::Time::Date(2025, 3, 1, 14, 5, 59, 0, base::Zone::Local());
    doc.Root.Name = doc.Message;
    // Set builds the intermediate blocks along the path. The value holds an apostrophe, an
    // ampersand and angle brackets, so the tree output shows &#39;, &amp; and &lt;/&gt;.
    doc.Root.Set({"AdminInfo", "Owner", "Party", "PersonInfo", "PersonName", "LastName"}, "O'Brien & <Sons>");
    doc.Root.Set({"RqUID"}, "u-1");
    doc.Root.Set({"DocumentInfo", "BMSVer"}, "6.9.0");
    // These counters feed the pills. The "10 elements" pill counts every node of the tree built
    // above, root included: the root, six along the owner path, RqUID, DocumentInfo and BMSVer.
    doc.Mapped = 3;
    doc.Constant = 1;
    doc.Generated = 2;
    doc.Skipped = 9;
  }

  // A null mask renders the raw values, as the first test's tree shows.
  std::string render(const MaskFunc& mask = nullptr) {
    std::ostringstream out;
    WriteHTML(doc, out, mask);
    return out.str();
  }
};

TEST(RenderTest, PageShowsIdentityCountersNotesAndTree) {
  Fixture f;
  // Each note is a level, a path and a message. A warn note gets the extra "warn" class and an
  // info note gets the plain class; quotes inside the message come out as &#34;.
  f.doc.Notes = {{"warn", "/A/B", "needs \"care\""}, {"info", "/DamageLineInfo", "3 instance(s)"}};
  std::string page = f.render();

  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n"));
  EXPECT_TRUE(has(page, "<title>VehicleDamageEstimateAddRq &mdash; EST1</title>\n"));
  EXPECT_TRUE(has(page, "<h1>VehicleDamageEstimateAddRq</h1>\n"));
  // Type letter E reads as Estimate, and Supplement 0 reads as original estimate in the Pass row.
  EXPECT_TRUE(has(page, "<div class=\"sub\">Estimate &middot; EST1 &middot; generated 2025-03-01 14:05</div>\n"));
  for (const char* row : {
           "<tr><td class=\"k\">Type</td><td>Estimate (E)</td></tr>\n",
           "<tr><td class=\"k\">Estimating platform</td><td>CCC (C)</td></tr>\n",
           "<tr><td class=\"k\">EMS version</td><td>2.6</td></tr>\n",
           "<tr><td class=\"k\">Pass</td><td>original estimate</td></tr>\n",
           "<tr><td class=\"k\">Repair order</td><td>RO&lt;7&gt;</td></tr>\n",
           "<tr><td class=\"k\">Created</td><td>2025-03-01 14:05:00</td></tr>\n",
           "<tr><td class=\"k\">Damage lines</td><td>0</td></tr>\n",
           "<tr><td class=\"k\">Content hash</td><td>ab12</td></tr>\n",
       })
    EXPECT_TRUE(has(page, row)) << row;
  // No unique file ID is set in the fixture, so that row is absent.
  EXPECT_FALSE(has(page, "Unique file ID")) << "an empty item is left out";
  EXPECT_TRUE(has(page,
                  "<p><span class=\"pill\">3 fields from EMS</span><span class=\"pill\">1 constants</span>"
                  "<span class=\"pill\">2 generated</span><span class=\"pill\">9 rules with no value</span>"
                  "<span class=\"pill\">10 elements</span></p>\n"));
  EXPECT_FALSE(has(page, "No warnings."));
  EXPECT_TRUE(has(page,
                  "<div class=\"note warn\">needs &#34;care&#34;<span class=\"x\">/A/B</span></div>\n"
                  "<div class=\"note\">3 instance(s)<span class=\"x\">/DamageLineInfo</span></div>\n"));
  // Each depth indents two spaces. Blocks are shown bold, and leaves as "Name: value" in the order
  // they were set.
  EXPECT_TRUE(has(page,
                  "<h2>BMS document</h2><div class=\"tree\"><b>VehicleDamageEstimateAddRq</b>\n"
                  "  <b>AdminInfo</b>\n    <b>Owner</b>\n      <b>Party</b>\n        <b>PersonInfo</b>\n"
                  "          <b>PersonName</b>\n            LastName: O&#39;Brien &amp; &lt;Sons&gt;\n"
                  "  RqUID: u-1\n  <b>DocumentInfo</b>\n    BMSVer: 6.9.0\n</div>\n"));
  // The footer claims only what is true of what the program embeds: its own
  // mapping and schema order, not CIECA's workbook.
  EXPECT_TRUE(page.ends_with("<footer>\nProduced by ostrel from a CIECA EMS export, using ostrel's own\n"
                             "EMS&rarr;BMS mapping (VehicleDamageEstimateAddRq), authored from the EMS table "
                             "layouts of real exports and the element order of real BMS estimates.<br>\n"
                             "This has not been validated against the BMS message schemas &mdash; they are\n"
                             "not published in the material we hold, so element order and cardinality are\n"
                             "taken from ostrel's own schema order rather than verified.\n</footer>\n</body></html>\n"))
      << page.substr(page.rfind("<footer>"));
  EXPECT_FALSE(has(page, "CIECA's published"));
  EXPECT_FALSE(has(page, "workbook"));
}

TEST(RenderTest, PassLinesAndQuietDocuments) {
  Fixture f;
  // A nonzero Supplement is shown as "supplement N". A vendor code of only a space drops the
  // platform row. The Damage lines row counts the LIN file's records, here 2.
  f.tx.Supplement = 3;
  f.tx.Vendor = " ";
  f.tx.Files["LIN"].Records.resize(2);
  f.doc.Notes = {{"info", "/X", "only information"}};
  std::string page = f.render();
  EXPECT_TRUE(has(page, "<td>supplement 3</td>"));
  EXPECT_FALSE(has(page, "Estimating platform"));
  EXPECT_TRUE(has(page, "<td class=\"k\">Damage lines</td><td>2</td>"));
  // Notes of level info alone still produce "No warnings." before they are listed.
  EXPECT_TRUE(has(page, "<p>No warnings.</p>\n<div class=\"note\">only information"));

  // A supplement number written as a line marker reads as one.
  f.tx.Supplement = -1;
  // With Supplement at -1, the pass is read from the ENV record's SUPP_NO instead: "S02" yields
  // supplement 2.
  f.tx.Files["ENV"].Records = {{0, {{"SUPP_NO", dbf::TypedValue::OfText("S02")}}}};
  EXPECT_TRUE(has(f.render(), "<td>supplement 2</td>"));
}

TEST(RenderTest, MaskingReachesIdentifiersAndLeavesOnly) {
  Fixture f;
  std::vector<std::string> asked;
  // The callback records each field it is asked about and masks only LastName and RO_ID.
  std::string page = f.render([&](std::string_view field, std::string_view value) {
    asked.emplace_back(field);
    return field == "LastName" || field == "RO_ID" ? std::string("[masked]") : std::string(value);
  });
  // The Repair order row asks the mask under the EMS field name RO_ID, while tree leaves are asked
  // under their element names, such as LastName.
  EXPECT_TRUE(has(page, "<td>[masked]</td>"));
  EXPECT_TRUE(has(page, "LastName: [masked]\n"));
  EXPECT_FALSE(has(page, "Brien"));
  EXPECT_FALSE(has(page, "RO&lt;7"));
  // Only leaf values are masked; block names such as PersonName still appear.
  EXPECT_TRUE(has(page, "<b>PersonName</b>"));
  // The identity fields are asked first, UNQFILE_ID included even though its row is absent. Then
  // each tree leaf is asked in document order.
  EXPECT_EQ(asked, (std::vector<std::string>{"RO_ID", "ESTFILE_ID", "UNQFILE_ID", "LastName", "RqUID", "BMSVer"}));
}

// Leaf names find the EMS field that feeds them through the mapping,
// including leaves a hand list never had.
TEST(RenderTest, MaskingFieldsComeFromTheMapping) {
  struct Case {
    const char* element;
    const char* field;
  } cases[] = {
      {"LastName", "INS_CT_LN"},           {"CurrentEstimatorID", "RF_ESTIMTR"}, {"OtherRefNum", "ASGN_NO"},
      {"IDNum", "INS_CO_ID"},              {"Payee", "PAYEE_NMS"},               {"PaymentID", "PAY_CHKNM"},
      {"LossDesc", "LOSS_DESC"},           {"CommEmail", "INS_EA"},              {"VINNum", "V_VIN"},
      {"ReferralSourceName", "MKTG_SRC"},  {"LineDesc", "LineDesc"},             {"RO_ID", "RO_ID"},
  };
  // Each leaf element name maps to the EMS field that feeds it. LineDesc and RO_ID come back
  // unchanged.
  for (const Case& c : cases) EXPECT_EQ(maskingField(c.element), c.field) << c.element;

  auto masker = ems::NewRedactor(true);
  // The assertion stops the test before the dereference below if no redactor was made.
  ASSERT_TRUE(masker);
  MaskFunc mask = MaskingFunction(std::move(*masker));
  // CurrentEstimatorID is masked through its field RF_ESTIMTR into a token starting "<name:", and
  // IDNum through INS_CO_ID into one starting "<claim:". A line description passes through
  // unmasked.
  EXPECT_TRUE(mask("CurrentEstimatorID", "marco@reyes.example").starts_with("<name:"));
  EXPECT_TRUE(mask("IDNum", "SM01").starts_with("<claim:"));
  EXPECT_EQ(mask("LineDesc", "R&I BUMPER"), "R&I BUMPER");
  // Without a redactor there is no mask at all, which the renderer treats as showing raw values.
  EXPECT_EQ(MaskingFunction(nullptr), nullptr);
}

// The page shows a text as the XML carries it: a control character or a
// byte that is not UTF-8 is U+FFFD in both.
// A note quotes the values it could not place beside their EMS fields;
// under a mask each is shown as its field's value, codes stay.
TEST(RenderTest, NotesQuoteMaskedValues) {
  // The mask is keyed by the FILE.FIELD names that notes write in parentheses or name beside a
  // value.
  MaskFunc mask = [](std::string_view field, std::string_view value) {
    return field == "AD1.PAYEE_NMS" || field == "LIN.TAX_PART" ? "<" + std::string(field) + ">" : std::string(value);
  };
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {R"(with it go Payee "JOHN Q SMITH" (AD1.PAYEE_NMS) and PaymentAmt "100.5" (AD1.PAY_AMT))",
       R"(with it go Payee "<AD1.PAYEE_NMS>" (AD1.PAYEE_NMS) and PaymentAmt "100.5" (AD1.PAY_AMT))"},
      {R"(line 7: LIN.TAX_PART holds "?", which is not a yes or no)",
       R"(line 7: LIN.TAX_PART holds "<LIN.TAX_PART>", which is not a yes or no)"},
      {R"(line 1: "WH" is not a code of the embedded BMS schema order here)",
       R"(line 1: "WH" is not a code of the embedded BMS schema order here)"},
      {R"(Payee "A \"Q\" B" (AD1.PAYEE_NMS))", R"(Payee "<AD1.PAYEE_NMS>" (AD1.PAYEE_NMS))"},
      {R"(an unclosed "quote (AD1.PAYEE_NMS))", R"(an unclosed "quote (AD1.PAYEE_NMS))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskNote(mask, c.message), c.shown) << c.message;
    // With no mask, every message comes back byte for byte.
    EXPECT_EQ(MaskNote(nullptr, c.message), c.message);
  }
}

TEST(RenderTest, ControlCharactersAsInTheXML) {
  Fixture f;
  // The value holds two control characters and a byte that is not valid UTF-8. The note holds
  // another control character, to show that quote escaping still surrounds the replacement.
  f.doc.Root.Set({"ClaimInfo", "LossInfo", "Facts", "LossDesc"}, "Hit\x01 at\x1b gate \xff");
  f.doc.Notes = {{"warn", "/X", "holds \"\x07\""}};
  std::string page = f.render();
  EXPECT_TRUE(has(page, "LossDesc: Hit\uFFFD at\uFFFD gate \uFFFD\n")) << page;
  EXPECT_TRUE(has(page, "holds &#34;\uFFFD&#34;"));
  std::ostringstream xml;
  ASSERT_TRUE(f.doc.Root.WriteXML(xml).has_value());
  EXPECT_TRUE(has(xml.str(), "<LossDesc>Hit\uFFFD at\uFFFD gate \uFFFD</LossDesc>"));
}

TEST(RenderTest, VendorNames) {
  struct Case {
    const char* code;
    const char* want;
  } cases[] = {{"c", "CCC (C)"}, {" M ", "Mitchell (M)"}, {"Z", "Ensera (Z)"}, {"CC", "CC"},
               {"Q", "Q"},       {"  ", ""},             {"", ""}};
  // The code is trimmed and upper-cased, and a known single letter gives "Name (L)". An unknown
  // letter (Q) or a longer code (CC) comes back bare, and blank input gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(vendorName(c.code), c.want) << c.code;
}

}  // namespace
}  // namespace bms
