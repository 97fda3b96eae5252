/*
 * Tests the dictionary loader in two ways. The embedded EMS 2.6 document is checked both as the
 * decoded dictionary and as a raw JSON tree, for section order, per-type field rules and exact
 * counts. Small documents written into a TempDir exercise Load's case-insensitive key decoding and
 * the text of its errors. The raw tree is needed because it reaches keys the decoded form drops.
 * The failure cases all rewrite one file, so the same path appears in every expected message.
 */
#include "emsdict/load.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/json_read.h"
#include "embedded/ems26_dictionary.h"
#include "emsdict/temp_dir.h"

namespace emsdict {
namespace {

// The embedded document as a plain JSON tree, for the keys that the decoded
// dictionary does not keep (section order, memo files, provenance).
base::JsonValue rawDocument() {
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; on
  // failure the test is marked failed and an empty JsonValue is returned.
  auto doc = base::ParseJson(embedded::ems26_dictionary());
  EXPECT_TRUE(doc);
  return doc ? *doc : base::JsonValue();
}

// A null pointer and a non-string value both read as "", so a missing key and a wrongly typed one
// look the same to the callers below.
std::string text(const base::JsonValue* v) { return v && v->GetString() ? *v->GetString() : ""; }

// The order matters: DocumentInvariants compares it with the member order of "files", so this list
// is the expected section order as well as the set of fourteen kinds.
const char* const kKinds[] = {"ENV", "AD1", "AD2", "VEH", "LIN", "PFH", "PFL",
                              "PFP", "PFM", "PFT", "PFO", "STL", "TTL", "VEN"};

// Load("") and Embedded are only compared by field count and file count, not field by field.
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
  base::JsonValue raw = rawDocument();
  const base::JsonValue* files = raw.Find("files");
  ASSERT_NE(files, nullptr);
  std::vector<std::string> order;
  auto sections = files->GetMembers();
  ASSERT_TRUE(sections);
  // The comparison expects GetMembers to keep document order; a sorted order would put AD1 before
  // ENV and fail.
  for (const auto& [kind, file] : *sections) order.push_back(kind);
  EXPECT_EQ(order, std::vector<std::string>(std::begin(kKinds), std::end(kKinds)));
  const base::JsonValue* gaps = raw.Find("gaps");
  ASSERT_NE(gaps, nullptr);
  // Both a missing array (GetArray null) and a non-empty one fail.
  EXPECT_TRUE(gaps->GetArray() && gaps->GetArray()->empty());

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
      // insert(...).second is false on a second occurrence, so this catches a name repeated within
      // one kind; the set is rebuilt per kind, so the same name in two kinds passes.
      EXPECT_TRUE(names.insert(f.CIECA).second) << "declared twice";
      // A '\0' from dbaseTypeFor marks a type with no dBase letter.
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
          // With Size 5, Dec may be at most 3: one digit, the point and three decimals.
          EXPECT_LE(f.Dec, f.Size - 2);  // room for the point and a digit
        }
      } else {
        // Every non-Numeric type must have Dec 0.
        EXPECT_EQ(f.Dec, 0);
      }
    }
    // A section announces its memo file exactly when it declares a memo field.
    EXPECT_EQ(files->Find(kind)->Find("memo")->IsNull(), !hasMemo);
  }
  // The per-type counts sum to 604 (352+200+35+11+6), the same total as the per-kind counts and
  // FieldCount below.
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
  base::JsonValue raw = rawDocument();
  std::set<std::string> overridden;
  auto sections = raw.Find("files")->GetMembers();
  ASSERT_TRUE(sections);
  for (const auto& [kind, file] : *sections) {
    auto fields = file.Find("fields")->GetArray();
    ASSERT_TRUE(fields);
    for (const base::JsonValue& f : *fields) {
      // A field with no "source" reads as "" through text and is skipped.
      if (text(f.Find("source")) != "override") continue;
      std::string name = kind + "." + text(f.Find("cieca"));
      overridden.insert(name);
      EXPECT_FALSE(text(f.Find("reason")).empty()) << name;
    }
  }
  std::set<std::string> want = {"AD1.INS_MEMO", "AD1.PAY_MEMO", "AD1.LOSS_MEMO", "AD2.RO_AUTH", "VEH.V_OPTIONS"};
  EXPECT_EQ(overridden, want);
  auto dict = Embedded();
  ASSERT_TRUE(dict);
  // The lower-case "veh" and "v_options" show that File and Field look names up without regard to
  // case; V_OPTIONS is overridden to Character while DMG_MEMO in the same file stays Memo.
  EXPECT_EQ(dict->File("veh")->Field("v_options")->Type, "Character");
  EXPECT_EQ(dict->File("VEH")->Field("DMG_MEMO")->Type, "Memo");
  EXPECT_EQ(dict->File("AD2")->Field("RO_AUTH")->Type, "Memo");
}

TEST(Load, DecodesKeysWithoutRegardToCase) {
  TempDir tmp;
  // Keys in mixed case, unknown keys ("extra", "note"), "item": null leaving Item unset, and the
  // type "Logical", which dbaseTypeFor maps to 'L'.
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
    // Only this prefix of the message is compared, so whatever follows it may vary; an empty
    // "files", a missing one and a null document all report "no files".
    const char* want;  // the message after "dictionary PATH: " starts with it
  } cases[] = {
      {"empty files", R"({"standard": "S", "files": {}})", "no files"},
      {"no files key", R"({"standard": "S"})", "no files"},
      {"null document", "null", "no files"},
      {"not an object", "[1]", "the document must be an object, not a list"},
      {"wrong value type", R"({"files": {"A": {"fields": [{"size": "5"}]}}})",
       R"("files.A.fields[0].size" must be a whole number, not "5")"},
      {"fraction for a whole number", R"({"files": {"A": {"fields": [{"dec": 1.5}]}}})",
       R"("files.A.fields[0].dec" must be a whole number, not 1.5)"},
      {"empty file", "", "unexpected end of JSON input"},
      {"cut short", "{", "unexpected end of JSON input"},
      {"text after the value", R"({"files": {}} x)", "invalid character 'x' after top-level value"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Each case overwrites bad.json, so every message carries the same path.
    std::string path = tmp.Write("bad.json", tc.text);
    auto d = Load(path);
    ASSERT_FALSE(d);
    std::string want = "dictionary " + path + ": " + tc.want;
    EXPECT_EQ(d.error().Message().substr(0, want.size()), want);
  }
}

TEST(Load, UnreadableFile) {
  TempDir tmp;
  std::string missing = (tmp.path() / "none.json").string();
  auto d = Load(missing);
  ASSERT_FALSE(d);
  // A file that cannot be opened puts the path after "open" ("dictionary: open PATH: ..."), unlike
  // parse errors ("dictionary PATH: ..."), and IsNotExist still recognises the cause.
  EXPECT_EQ(d.error().Message(), "dictionary: open " + missing + ": no such file or directory");
  EXPECT_TRUE(base::IsNotExist(d.error()));

  // A directory also fails to load; only the "dictionary: " prefix of its message is checked.
  auto dir = Load(tmp.path().string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Message().rfind("dictionary: ", 0), 0u) << dir.error().Message();
}

}  // namespace
}  // namespace emsdict
