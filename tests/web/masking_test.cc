// With masking on, no value of any field the masker classifies reaches what
// the panel shows or hands out: the support report, the printable
// rendering, the panel's state and the panel bundle. The fields are taken
// from the dictionary, so a field declared later is planted too.
#include <fmt/format.h>

#include "base/text.h"
#include "ems/classify.h"
#include "ems/emsgen/emsgen.h"
#include "ems/planted.h"
#include "emsdict/load.h"
#include "web/live_panel.h"
#include "zip/read_zip.h"

namespace web {
namespace {

using namespace paneltest;

using emstest::around;
using emstest::overwriteField;
using emstest::Planted;
using emstest::searchable;

// A value of its own for every classified field, shaped as the field's
// kind so that the conversion carries it (an e-mail as an address, a phone
// as digits).
std::vector<Planted> plant(const emsdict::Dictionary& dict) {
  std::vector<Planted> out;
  for (const auto& [ext, file] : dict.Files)
    for (const emsdict::Field& f : file.Fields) {
      ems::Classification c = ems::Classify(f.CIECA);
      if (c.Mode == ems::MaskMode::kNone) continue;
      int n = static_cast<int>(out.size()) + 1;
      std::string tag = fmt::format("q{:04d}", n);
      Planted p{f.CIECA, tag, tag};
      if (c.Label == "phone" && base::ToLower(f.Name).ends_with("extension")) {
        p.value = p.trace = fmt::format("8{:04d}9", n);
      } else if (c.Label == "phone") {
        p.value = p.trace = fmt::format("7{:04d}12345", n);
      } else if (c.Label == "email") {
        p.value = tag + "@mail.example";
      } else if (f.Type == "Memo" || c.Label == "text") {
        p.value = tag + " SAW IT AT 5 MAIN ST";
      }
      out.push_back(std::move(p));
    }
  return out;
}

// A vendor's own columns in AD1, beside the declared ones: a memo the
// dictionary does not know, columns whose names tell of a person, and one
// whose name tells nothing but whose value is a person's.
void addVendorColumns(emsdict::Dictionary& dict) {
  auto& fields = dict.Files.at("AD1").Fields;
  fields.push_back({.CIECA = "NOTES", .Type = "Memo"});
  for (const char* name : {"OWNR_SSN", "INSD_DL", "CUST_NAME2", "DRIVER", "XTRA1"})
    fields.push_back({.CIECA = name, .Type = "Character", .Size = 40});
}

class Masking : public PanelTest {};

TEST_F(Masking, NoClassifiedValueReachesTheReportRenderingStateOrBundle) {
  auto dict = emsdict::Embedded();
  ASSERT_TRUE(dict) << dict.error().Message();
  std::vector<Planted> planted = plant(*dict);
  ASSERT_FALSE(planted.empty());
  addVendorColumns(*dict);
  planted.push_back({"NOTES", "Customer q9001 called from 555-0100 about his claim", "q9001"});
  for (const char* name : {"OWNR_SSN", "INSD_DL", "CUST_NAME2", "DRIVER"})
    planted.push_back({name, fmt::format("q9{:03d}", planted.size()), fmt::format("q9{:03d}", planted.size())});
  // Judged by its value alone: words, so free text or a person's name.
  planted.push_back({"XTRA1", "q9900 Jane Roe", "q9900"});
  emsgen::Options o{.Directory = emstest::freshDir("masking"), .Stem = "PII1"};
  for (const Planted& p : planted) o.Values[p.field] = p.value;
  emsgen::Output written = emsgen::Generate(*dict, o);
  ASSERT_TRUE(written.Status) << written.Status.error().Message();
  // A memo pointer holding a name: the finding about it quotes its bytes.
  overwriteField(o.Directory + "/PII1A.AD1", "INS_MEMO", "Ann Lee 42");
  planted.push_back({"INS_MEMO", "Ann Lee 42", "ann lee 42"});

  serve({.Folder = o.Directory});
  tick();
  auto converted = post("/api/convert?stem=PII1");
  ASSERT_EQ(converted->status, 200) << converted->body;

  std::map<std::string, std::string> shown;
  auto report = get("/report");
  ASSERT_EQ(report->status, 200) << report->body;
  shown["report"] = report->body;
  auto html = get("/download/PII1/html");
  ASSERT_EQ(html->status, 200) << html->body;
  shown["rendering"] = html->body;
  shown["state"] = get("/api/state")->body;
  auto bundle = get("/bundle");
  ASSERT_EQ(bundle->status, 200) << bundle->body;
  for (const auto& e : zip::testing::readZip(bundle->body)) shown["bundle " + e.name] = e.content;
  ASSERT_EQ(shown.size(), 5u) << "the bundle holds the report and the rendering";

  // The set did reach every one of them, masked.
  EXPECT_NE(shown["report"].find("<name:"), std::string::npos) << shown["report"];
  EXPECT_NE(shown["report"].find("Personal data is redacted, so this is safe"), std::string::npos);
  EXPECT_NE(shown["rendering"].find("&lt;name:"), std::string::npos) << shown["rendering"];
  EXPECT_NE(shown["state"].find("\"PII1\""), std::string::npos) << shown["state"];
  // The finding about the pointer is there, with the bytes masked.
  for (const char* what : {"report", "state"})
    EXPECT_NE(shown[what].find("unreadable memo pointer"), std::string::npos) << what << ":\n" << shown[what];
  // Every vendor column shown was judged, so the report promises what it did.
  EXPECT_EQ(shown["report"].find("shown as written"), std::string::npos) << shown["report"];

  for (const auto& [what, text] : shown) {
    std::string hay = searchable(text);
    for (const Planted& p : planted)
      EXPECT_EQ(hay.find(p.trace), std::string::npos)
          << p.field << " (" << p.value << ") shows in the " << what << ":\n" << around(text, p.trace);
  }

  // Unmasked, the same search finds what a shop reported in clear.
  ASSERT_EQ(post("/api/settings", R"({"redact":false})")->status, 200);
  ASSERT_EQ(post("/api/convert?stem=PII1")->status, 200);
  std::string plain = searchable(get("/download/PII1/html")->body + get("/report")->body);
  for (const Planted& p : planted)
    for (const char* reported : {"PAYEE_NMS", "PAY_CHKNM", "LOSS_DESC", "RF_ESTIMTR", "ASGN_NO", "INS_CO_ID", "EST_EA",
                                 "NOTES", "OWNR_SSN", "INSD_DL", "CUST_NAME2", "DRIVER", "XTRA1"})
      if (p.field == reported) {
        EXPECT_NE(plain.find(p.trace), std::string::npos) << p.field << " is not shown at all";
      }
}

}  // namespace
}  // namespace web
