// With masking on, no value of any field the masker classifies reaches what
// the panel shows or hands out: the support report, the printable
// rendering, the panel's state and the panel bundle. The fields are taken
// from the dictionary, so a field declared later is planted too.
#include <fmt/format.h>

#include "base/text.h"
#include "ems/classify.h"
#include "ems/emsgen/emsgen.h"
#include "emsdict/load.h"
#include "web/live_panel.h"
#include "zip/read_zip.h"

namespace web {
namespace {

using namespace paneltest;

struct Planted {
  std::string field;
  std::string value;  // as written into the table
  std::string trace;  // what of it would show in any form: lower case, digits of a phone
};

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

// The text in lower case, and once more without the marks a phone number
// is written with.
std::string searchable(const std::string& text) {
  std::string lower = base::ToLower(text), bare;
  for (char ch : lower)
    if (ch != '-' && ch != '+' && ch != ' ' && ch != '(' && ch != ')') bare += ch;
  return lower + "\n" + bare;
}

std::string around(const std::string& text, const std::string& trace) {
  size_t at = base::ToLower(text).find(trace);
  if (at == std::string::npos) return "(as digits between dashes or blanks)";
  size_t from = at > 200 ? at - 200 : 0;
  return text.substr(from, 400);
}

class Masking : public PanelTest {};

TEST_F(Masking, NoClassifiedValueReachesTheReportRenderingStateOrBundle) {
  auto dict = emsdict::Embedded();
  ASSERT_TRUE(dict) << dict.error().Message();
  std::vector<Planted> planted = plant(*dict);
  ASSERT_FALSE(planted.empty());
  emsgen::Options o{.Directory = emstest::freshDir("masking"), .Stem = "PII1"};
  for (const Planted& p : planted) o.Values[p.field] = p.value;
  emsgen::Output written = emsgen::Generate(*dict, o);
  ASSERT_TRUE(written.Status) << written.Status.error().Message();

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
    for (const char* reported : {"PAYEE_NMS", "PAY_CHKNM", "LOSS_DESC", "RF_ESTIMTR", "ASGN_NO", "INS_CO_ID", "EST_EA"})
      if (p.field == reported) EXPECT_NE(plain.find(p.trace), std::string::npos) << p.field << " is not shown at all";
}

}  // namespace
}  // namespace web
