// With masking on, a person's data planted in a column of any dBase type,
// declared by the EMS layout or a vendor's own, shows in clear in nothing
// that masks: the report command, convert -redact (its notes and its
// rendering) and the panel (its report, state, conversion reply, rendering
// and bundle). The same search with masking off finds every planted value,
// so each of them does reach what is searched.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "apps/ostrel/run_command.h"
#include "ems/emsgen/emsgen.h"
#include "ems/planted.h"
#include "emsdict/load.h"
#include "web/live_panel.h"
#include "zip/read_zip.h"

namespace {

using emstest::Planted;

struct Column {
  const char* kind;
  emsdict::Field field;  // an undeclared column is added to the layout the set is written with
  bool declared;
  const char* value;  // as written into the table, in its width
  const char* trace;
};

// A person's data in every kind of column. A number or a date column
// holding text (the reader keeps it as the text it is) is noted by the
// conversion with the text quoted; a vendor's number column may hold a
// phone as a plain whole number. A logical column is one byte wide and
// cannot hold a person's data.
const Column kColumns[] = {
    {"AD1", {.CIECA = "OWNR_LN"}, true, "q7101 Roe", "q7101"},
    {"AD1", {.CIECA = "LOSS_MEMO"}, true, "q7102 saw it at 5 Main St", "q7102"},
    {"AD1", {.CIECA = "PAY_AMT"}, true, "q7103 Roe", "q7103"},
    {"AD1", {.CIECA = "LOSS_DATE"}, true, "q71 Roe4", "q71 roe4"},
    {"LIN", {.CIECA = "ACT_PRICE"}, true, "q74 Roe x", "q74 roe"},
    {"AD1", {.CIECA = "XTRA_C", .Type = "Character", .Size = 30}, false, "q7201 Jane Roe", "q7201"},
    {"AD1", {.CIECA = "XTRA_M", .Type = "Memo"}, false, "q7202 called from 555-0100", "q7202"},
    {"AD1", {.CIECA = "XTRA_N", .Type = "Numeric", .Size = 12}, false, "q7203 Roe", "q7203"},
    {"AD1", {.CIECA = "XTRA_K", .Type = "Numeric", .Size = 12}, false, "5557204123", "5557204123"},
    {"AD1", {.CIECA = "XTRA_D", .Type = "Date"}, false, "q72 Roe5", "q72 roe5"},
    {"LIN", {.CIECA = "ZZ_LINE", .Type = "Character", .Size = 30}, false, "q7301 Jane Roe", "q7301"},
};

// Memo pointers holding a name, in a declared memo column and a vendor's:
// the finding about each quotes its bytes.
const Planted kPointers[] = {
    {"INS_MEMO", "Ann Lee 42", "ann lee 42"},
    {"XTRA_P", "QZXW      ", "qzxw"},
};

std::string readFile(const std::filesystem::path& p) {
  auto bytes = platform::RealFileSystem().ReadFile(p.string());
  EXPECT_TRUE(bytes) << p;
  return bytes ? *bytes : "";
}

// Every .html file in dir, one after the other.
std::string renderings(const std::string& dir) {
  std::string out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".html") out += readFile(e.path());
  return out;
}

class MaskingEverywhere : public web::paneltest::PanelTest {
 protected:
  MaskingEverywhere() {
    auto dict = emsdict::Embedded();
    EXPECT_TRUE(dict) << dict.error().Message();
    emsgen::Options o{.Directory = emstest::freshDir("planted"), .Stem = "PII2"};
    for (const Column& c : kColumns) {
      if (!c.declared) dict->Files.at(c.kind).Fields.push_back(c.field);
      o.Values[c.field.CIECA] = c.value;
      planted.push_back({c.field.CIECA, c.value, c.trace});
    }
    dict->Files.at("AD1").Fields.push_back({.CIECA = "XTRA_P", .Type = "Memo"});
    emsgen::Output written = emsgen::Generate(*dict, o);
    EXPECT_TRUE(written.Status) << written.Status.error().Message();
    for (const Planted& p : kPointers) {
      emstest::overwriteField(o.Directory + "/PII2A.AD1", p.field, p.value);
      planted.push_back(p);
    }
    dir = o.Directory;
  }

  // What the commands print and write, masked or not.
  void runCommands(bool masked, std::map<std::string, std::string>& shown) {
    std::string redact = masked ? "-redact=true" : "-redact=false";
    clitest::Outcome report = clitest::run({"report", "-quiet", "0s", redact, dir});
    ASSERT_EQ(report.code, 0) << report.err;
    shown["report command"] = report.out;
    std::string out = emstest::freshDir(masked ? "converted-masked" : "converted");
    clitest::Outcome convert = clitest::run({"convert", "-quiet", "0s", redact, "-out-dir", out, dir});
    ASSERT_EQ(convert.code, 0) << convert.out << convert.err;
    shown["convert notes"] = convert.out;
    shown["convert rendering"] = renderings(out);
  }

  // What the panel shows and hands out under its masking setting, after a
  // conversion under it.
  void askPanel(std::map<std::string, std::string>& shown) {
    auto converted = post("/api/convert?stem=PII2");
    ASSERT_EQ(converted->status, 200) << converted->body;
    shown["panel conversion"] = converted->body;
    for (const char* path : {"/report", "/api/state", "/download/PII2/html"}) {
      auto r = get(path);
      ASSERT_EQ(r->status, 200) << path << ": " << r->body;
      shown[std::string("panel ") + path] = r->body;
    }
    bundleInto(shown);
  }

  // Every file of the panel's bundle.
  void bundleInto(std::map<std::string, std::string>& shown) {
    auto bundle = get("/bundle");
    ASSERT_EQ(bundle->status, 200) << bundle->body;
    for (const auto& e : zip::testing::readZip(bundle->body)) shown["panel bundle " + e.name] = e.content;
  }

  std::string dir;
  std::vector<Planted> planted;
};

TEST_F(MaskingEverywhere, NoPlantedValueShowsInClear) {
  auto expectMasked = [&](const std::map<std::string, std::string>& shown) {
    for (const auto& [what, text] : shown) {
      std::string hay = emstest::searchable(text);
      for (const Planted& p : planted)
        EXPECT_EQ(hay.find(p.trace), std::string::npos)
            << p.field << " (" << p.value << ") shows in the " << what << ":\n" << emstest::around(text, p.trace);
    }
  };
  std::map<std::string, std::string> shown;
  runCommands(true, shown);
  serve({.Folder = dir});
  tick();
  askPanel(shown);
  ASSERT_FALSE(HasFatalFailure());
  expectMasked(shown);

  // Unmasked, every planted value shows somewhere.
  std::map<std::string, std::string> plain;
  runCommands(false, plain);
  ASSERT_EQ(post("/api/settings", R"({"redact":false})")->status, 200);
  askPanel(plain);
  std::string all;
  for (const auto& [what, text] : plain) all += emstest::searchable(text);
  for (const Planted& p : planted) EXPECT_NE(all.find(p.trace), std::string::npos) << p.field << " shows nowhere";

  // Masking switched on again: what was read and converted without it is
  // no longer shown or handed out.
  ASSERT_EQ(post("/api/settings", R"({"redact":true})")->status, 200);
  EXPECT_EQ(get("/download/PII2/html")->status, 404);
  std::map<std::string, std::string> again;
  again["panel state"] = get("/api/state")->body;
  bundleInto(again);
  ASSERT_FALSE(HasFatalFailure());
  expectMasked(again);
}

}  // namespace
