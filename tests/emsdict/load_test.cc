#include "emsdict/load.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>

#include "embedded/ems26_dictionary.h"
#include "emsdict/temp_dir.h"

namespace emsdict {
namespace {

const char* const kKinds[] = {"ENV", "AD1", "AD2", "VEH", "LIN", "PFH", "PFL",
                              "PFP", "PFM", "PFT", "PFO", "STL", "TTL", "VEN"};

TEST(Embedded, DecodesAndEqualsLoadWithEmptyPath) {
  auto a = Embedded();
  ASSERT_TRUE(a) << a.error().Message();
  auto b = Load("");
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(a->Standard, "CIECA EMS 2.6");
  EXPECT_FALSE(a->Source.empty());
  EXPECT_EQ(a->FieldCount(), b->FieldCount());
  EXPECT_EQ(a->Files.size(), b->Files.size());
}

// The document's own invariants: the fourteen kinds in their canonical order,
// dBase-sized names, widths that fit the types, and the counts it holds.
TEST(Embedded, DocumentInvariants) {
  auto raw = nlohmann::ordered_json::parse(embedded::ems26_dictionary());
  std::vector<std::string> order;
  for (auto it = raw["files"].begin(); it != raw["files"].end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, std::vector<std::string>(std::begin(kKinds), std::end(kKinds)));
  EXPECT_TRUE(raw["gaps"].is_array() && raw["gaps"].empty());

  auto dict = Embedded();
  ASSERT_TRUE(dict);
  std::map<std::string, int> perType;
  std::map<std::string, int> perKind;
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    const File* file = dict->File(kind);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Ext, kind);
    std::set<std::string> names;
    bool hasMemo = false;
    for (const Field& f : file->Fields) {
      SCOPED_TRACE(f.CIECA);
      EXPECT_FALSE(f.CIECA.empty());
      EXPECT_LE(f.CIECA.size(), 10u);
      EXPECT_TRUE(names.insert(f.CIECA).second) << "declared twice";
      EXPECT_NE(dbaseTypeFor(f.Type), '\0') << f.Type;
      ++perType[f.Type];
      ++perKind[kind];
      if (f.Type == "Date") {
        EXPECT_EQ(f.Size, 8);
      }
      if (f.Type == "Boolean") {
        EXPECT_EQ(f.Size, 1);
      }
      if (f.Type == "Memo") {
        EXPECT_EQ(f.Size, 0);
        hasMemo = true;
      }
      if (f.Type == "Character") {
        EXPECT_GE(f.Size, 1);
        EXPECT_LE(f.Size, 254);
      }
      if (f.Type == "Numeric") {
        EXPECT_GE(f.Size, 1);
        EXPECT_LE(f.Size, 20);
        if (f.Dec > 0) {
          EXPECT_LE(f.Dec, f.Size - 2);  // room for the point and a digit
        }
      } else {
        EXPECT_EQ(f.Dec, 0);
      }
    }
    // A section announces its memo file exactly when it declares a memo field.
    EXPECT_EQ(raw["files"][kind]["memo"].is_null(), !hasMemo);
  }
  std::map<std::string, int> wantTypes = {
      {"Character", 352}, {"Numeric", 200}, {"Boolean", 35}, {"Date", 11}, {"Memo", 6}};
  EXPECT_EQ(perType, wantTypes);
  std::map<std::string, int> wantKinds = {{"ENV", 25}, {"AD1", 117}, {"AD2", 106}, {"VEH", 28}, {"LIN", 45},
                                          {"PFH", 19}, {"PFL", 16},  {"PFP", 16},  {"PFM", 27}, {"PFT", 126},
                                          {"PFO", 26}, {"STL", 18},  {"TTL", 14},  {"VEN", 21}};
  EXPECT_EQ(perKind, wantKinds);
  EXPECT_EQ(dict->FieldCount(), 604);
}

// Every field that departs from the captured layouts says why.
TEST(Embedded, OverridesCarryAReason) {
  auto raw = nlohmann::ordered_json::parse(embedded::ems26_dictionary());
  std::set<std::string> overridden;
  for (auto& [kind, file] : raw["files"].items())
    for (auto& f : file["fields"]) {
      if (f["source"] != "override") continue;
      overridden.insert(kind + "." + f["cieca"].get<std::string>());
      EXPECT_FALSE(f.value("reason", "").empty()) << kind << "." << f["cieca"];
    }
  std::set<std::string> want = {"AD1.INS_MEMO", "AD1.PAY_MEMO", "AD1.LOSS_MEMO", "AD2.RO_AUTH", "VEH.V_OPTIONS"};
  EXPECT_EQ(overridden, want);
  auto dict = Embedded();
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->File("veh")->Field("v_options")->Type, "Character");
  EXPECT_EQ(dict->File("VEH")->Field("DMG_MEMO")->Type, "Memo");
  EXPECT_EQ(dict->File("AD2")->Field("RO_AUTH")->Type, "Memo");
}

TEST(Load, DecodesKeysWithoutRegardToCase) {
  TempDir tmp;
  std::string path = tmp.Write("d.json", R"({
    "SOURCE": "hand", "Standard": "S", "extra": [1, 2],
    "files": {"ABC": {"EXT": "ABC", "note": {}, "Fields": [
      {"CIECA": "A_B", "Type": "Numeric", "SIZE": 5, "dec": 2, "item": null, "codelist": 7, "since": "2.5"},
      {"cieca": "C", "type": "Logical", "size": 1, "item": 3}
    ]}}})");
  auto d = Load(path);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Source, "hand");
  EXPECT_EQ(d->Standard, "S");
  const File* f = d->File("abc");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Fields.size(), 2u);
  const Field& a = f->Fields[0];
  EXPECT_EQ(a.CIECA, "A_B");
  EXPECT_EQ(a.Size, 5);
  EXPECT_EQ(a.Dec, 2);
  EXPECT_FALSE(a.Item.has_value());
  EXPECT_EQ(a.CodeList, 7);
  EXPECT_EQ(a.Since, "2.5");
  EXPECT_EQ(f->Field("c")->Item, 3);
  EXPECT_EQ(dbaseTypeFor(f->Field("C")->Type), 'L');
  EXPECT_EQ(f->Field("D"), nullptr);
  EXPECT_EQ(d->File("XYZ"), nullptr);
}

TEST(Load, Failures) {
  TempDir tmp;
  struct Case {
    const char* what;
    const char* text;
    const char* wantSuffix;  // after "dictionary PATH: "
  } cases[] = {
      {"empty files", R"({"standard": "S", "files": {}})", "no files"},
      {"no files key", R"({"standard": "S"})", "no files"},
      {"null document", "null", "no files"},
      {"not an object", "[1]", "json: cannot unmarshal array into field dictionary of type object"},
      {"wrong value type", R"({"files": {"A": {"fields": [{"size": "5"}]}}})",
       "json: cannot unmarshal string into field size of type int"},
      {"fraction for a whole number", R"({"files": {"A": {"fields": [{"dec": 1.5}]}}})",
       "json: cannot unmarshal number 1.5 into field dec of type int"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    std::string path = tmp.Write("bad.json", tc.text);
    auto d = Load(path);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Message(), "dictionary " + path + ": " + tc.wantSuffix);
  }
  for (const char* text : {"", "{", R"({"files": {}} x)"}) {
    SCOPED_TRACE(text);
    std::string path = tmp.Write("bad.json", text);
    auto d = Load(path);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Message().rfind("dictionary " + path + ": ", 0), 0u) << d.error().Message();
  }
}

TEST(Load, UnreadableFile) {
  TempDir tmp;
  std::string missing = (tmp.path() / "none.json").string();
  auto d = Load(missing);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "dictionary: open " + missing + ": no such file or directory");
  EXPECT_TRUE(base::IsNotExist(d.error()));

  auto dir = Load(tmp.path().string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Message().rfind("dictionary: ", 0), 0u) << dir.error().Message();
}

}  // namespace
}  // namespace emsdict
