/*
 * Checks Compare, which sets a table's written field list against the declared layout of one
 * dictionary section. It returns counts of declared, written and matched fields and an ordered
 * list of divergences, each of kind extra, type, width or missing. Every test starts from one
 * sample section XYZ, which has a field of each declared type, and from a written list that
 * matches it exactly. Each case then alters that list and checks the divergences in the order they
 * are given.
 */
#include "emsdict/compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emsdict {
namespace {

// A Since left empty means the section gives no version. A missing field with no version then gets
// a message without the since clause.
Field decl(std::string cieca, std::string type, int size, int dec = 0, std::string since = "") {
  Field f;
  f.CIECA = std::move(cieca);
  f.Type = std::move(type);
  f.Size = size;
  f.Dec = dec;
  f.Since = std::move(since);
  return f;
}

// A small section with one field of every declared type, plus an unknown
// type name and a Logical spelling.
Dictionary sample() {
  Dictionary d;
  // The section is keyed in upper case. Compare is also called with xyz and still finds it, which
  // shows the extension is upper-cased before lookup.
  File& f = d.Files["XYZ"];
  f.Ext = "XYZ";
  f.Fields = {
      decl("NAME", "Character", 20, 0, "1.0"),
      decl("AMT", "Numeric", 9, 2, "2.0"),
      decl("QTY", "Numeric", 3, 0, "2.0"),
      decl("FLAG", "Boolean", 1),
      decl("OLDFLAG", "Logical", 1),
      decl("WHEN", "Date", 8),
      decl("NOTE", "Memo", 10, 0, "2.5"),  // a document may give the pointer width
      decl("ODD", "Blob", 4),
  };
  return d;
}

// Boolean and Logical are both written as L, and the Blob type with X, a letter no type test
// knows.
std::vector<ActualField> exact() {
  return {{"NAME", 'C', 20, 0}, {"AMT", 'N', 9, 2}, {"QTY", 'N', 3, 0}, {"FLAG", 'L', 1, 0},
          {"OLDFLAG", 'L', 1, 0}, {"WHEN", 'D', 8, 0}, {"NOTE", 'M', 10, 0}, {"ODD", 'X', 4, 0}};
}

struct Want {
  std::string field, kind, message;
};

// Divergences are compared by position, so order counts as well as content. The size is asserted
// first so the index loop stays in range.
void expectDivergences(const Comparison& c, const std::vector<Want>& want) {
  ASSERT_EQ(c.Divergences.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c.Divergences[i].Field, want[i].field);
    EXPECT_EQ(c.Divergences[i].Kind, want[i].kind);
    EXPECT_EQ(c.Divergences[i].Message, want[i].message);
  }
}

TEST(Compare, ExactTableIsClean) {
  // The memo is written with a pointer width of 10, the unknown type with a
  // letter no type test knows: neither is a divergence.
  Comparison c = Compare(sample(), "xyz", exact());
  EXPECT_EQ(c.Ext, "XYZ");
  EXPECT_TRUE(c.Known);
  EXPECT_TRUE(c.Clean());
  // All eight declared fields match, the memo and the unknown type included.
  EXPECT_EQ(c.Matched, 8);
  EXPECT_EQ(c.DeclaredN, 8);
  EXPECT_EQ(c.ActualN, 8);
}

// Written names are trimmed and case-folded before matching, so " name " and "When" match NAME and
// WHEN.
TEST(Compare, NamesMatchIgnoringCaseAndBlanks) {
  auto fields = exact();
  fields[0].Name = " name ";
  fields[5].Name = "When";
  Comparison c = Compare(sample(), "XYZ", fields);
  EXPECT_TRUE(c.Clean()) << c.Divergences[0].Message;
  EXPECT_EQ(c.Matched, 8);
}

// Both spellings match the one declared NAME, and each counts as a match, so Matched is 2. Neither
// is reported as a divergence, and the other seven declared fields are missing.
TEST(Compare, DuplicateCountsTwiceAndMissingNeedsNoMatch) {
  std::vector<ActualField> fields = {{"NAME", 'C', 20, 0}, {"name", 'C', 20, 0}};
  Comparison c = Compare(sample(), "XYZ", fields);
  EXPECT_EQ(c.ActualN, 2);
  EXPECT_EQ(c.Matched, 2);
  EXPECT_EQ(c.Counts().at("missing"), 7);
  for (const Divergence& d : c.Divergences) EXPECT_NE(d.Field, "NAME");
}

// A name that matches still counts toward Matched even when its type or width differs. Width is
// reported before decimals. Decimals are tested only when the declared count is nonzero, so QTY
// written with 2 passes.
TEST(Compare, SingleFieldDifferences) {
  struct Case {
    const char* what;
    ActualField written;
    std::vector<Want> want;
  } cases[] = {
      {"character written as memo pointer", {"NAME", 'C', 10, 0}, {{"NAME", "width", "width 10, the EMS layout in use declares 20"}}},
      {"memo written as character", {"NOTE", 'C', 10, 0},
       {{"NOTE", "type", "written as C, the EMS layout in use declares Memo (M)"}}},
      {"memo width is never compared", {"NOTE", 'M', 4, 0}, {}},
      {"logical is boolean", {"OLDFLAG", 'C', 1, 0}, {{"OLDFLAG", "type", "written as C, the EMS layout in use declares Logical (L)"}}},
      {"width then decimals", {"AMT", 'N', 10, 3},
       {{"AMT", "width", "width 10, the EMS layout in use declares 9"},
        {"AMT", "width", "3 decimal place(s), the EMS layout in use declares 2"}}},
      {"no decimal test without declared decimals", {"QTY", 'N', 3, 2}, {}},
      {"type and width together", {"WHEN", 'C', 10, 0},
       {{"WHEN", "type", "written as C, the EMS layout in use declares Date (D)"}, {"WHEN", "width", "width 10, the EMS layout in use declares 8"}}},
      {"unknown declared type gets no type test", {"ODD", 'N', 5, 0}, {{"ODD", "width", "width 5, the EMS layout in use declares 4"}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    auto fields = exact();
    for (ActualField& f : fields)
      if (f.Name == tc.written.Name) f = tc.written;
    Comparison c = Compare(sample(), "XYZ", fields);
    expectDivergences(c, tc.want);
    EXPECT_EQ(c.Matched, 8);
  }
}

// Divergences sort by kind in the order extra, type, width, missing, then by field name. Six
// written names match declared ones; ZZ and AA are extra.
TEST(Compare, OrderByKindThenName) {
  // Written out of order on purpose: extras ZZ and AA, type faults on WHEN and
  // FLAG, a width fault on NAME and AMT, and NOTE and QTY left out.
  std::vector<ActualField> fields = {
      {"ZZ", 'C', 5, 0},      {"WHEN", 'C', 8, 0},    {"NAME", 'C', 21, 0}, {"AA", 'N', 4, 1},
      {"FLAG", 'C', 1, 0},    {"AMT", 'N', 9, 1},     {"OLDFLAG", 'L', 1, 0}, {"ODD", 'X', 4, 0},
  };
  Comparison c = Compare(sample(), "XYZ", fields);
  expectDivergences(c, {
                           {"AA", "extra", "N(4) present but not in the EMS layout in use"},
                           {"ZZ", "extra", "C(5) present but not in the EMS layout in use"},
                           {"FLAG", "type", "written as C, the EMS layout in use declares Boolean (L)"},
                           {"WHEN", "type", "written as C, the EMS layout in use declares Date (D)"},
                           {"AMT", "width", "1 decimal place(s), the EMS layout in use declares 2"},
                           {"NAME", "width", "width 21, the EMS layout in use declares 20"},
                           {"NOTE", "missing", "declared by the EMS layout in use (since EMS 2.5) but not written"},
                           {"QTY", "missing", "declared by the EMS layout in use (since EMS 2.0) but not written"},
                       });
  EXPECT_EQ(c.Matched, 6);
  // Counts gives, for each kind present, the number of its divergences.
  std::map<std::string, int> want = {{"extra", 2}, {"type", 2}, {"width", 2}, {"missing", 2}};
  EXPECT_EQ(c.Counts(), want);
}

TEST(Compare, MissingWithoutVersionNamesNone) {
  auto fields = exact();
  fields.erase(fields.begin() + 3);  // FLAG, declared without a version
  Comparison c = Compare(sample(), "XYZ", fields);
  expectDivergences(c, {{"FLAG", "missing", "declared by the EMS layout in use but not written"}});
}

// An unknown extension gets no field comparison at all. One divergence with an empty field name
// stands for the whole table, while ActualN still counts all eight written fields.
TEST(Compare, UnknownKindIsOneTableWideExtra) {
  Comparison c = Compare(sample(), "abc", exact());
  EXPECT_FALSE(c.Known);
  EXPECT_EQ(c.Ext, "ABC");
  EXPECT_EQ(c.DeclaredN, 0);
  EXPECT_EQ(c.Matched, 0);
  EXPECT_EQ(c.ActualN, 8);
  expectDivergences(c, {{"", "extra", "the EMS layout in use describes no file with extension .ABC"}});
}

}  // namespace
}  // namespace emsdict
