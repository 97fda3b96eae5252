// The steps of the conformance pipeline on small trees: recodes, hollow
// blocks, and the typed check and sort over a small hand-written schema.
#include <gtest/gtest.h>

#include "bms/conform.h"
#include "bms/conform_internal.h"
#include "bms/rules.h"
#include "note_text.h"
#include "tree_text.h"

namespace bms {
namespace {

using treetext::textOf;
using treetext::treeOf;

// A message R of type RT: an identifier, an optional Info block whose Code
// is required, a required Head block, a Blob whose children the schema does
// not describe, a repeated Item, the estimator identifiers and a Pair block
// with two required children.
const schemaOrder& testSchema() {
  // The schema is parsed once, on the first call, into a function-local static that every test
  // then shares. In the JSON, "n" names an entry, "t" gives its type, "r" marks it required and
  // "e" lists its codes. The order of a type's entries is the order orderBy sorts by, so RT sorts
  // ID, Head, Info, Blob, Item, EstimatorIDs, Pair.
  static const schemaOrder s = [] {
    auto parsed = parseSchemaOrder(R"({"roots":{"R":"RT"},"types":{
      "RT":[{"n":"ID"},{"n":"Head","t":"HeadT","r":true},{"n":"Info","t":"InfoT"},{"n":"Blob"},
            {"n":"Item","t":"ItemT"},{"n":"EstimatorIDs","t":"EstT"},{"n":"Pair","t":"PairT"}],
      "PairT":[{"n":"Need","r":true},{"n":"Also","r":true},{"n":"Num"},{"n":"Sub","t":"SubT"}],
      "EstT":[{"n":"CurrentEstimatorID"}],
      "HeadT":[{"n":"Ver","r":true},{"n":"Qual","e":["EM","1","TE"]}],
      "InfoT":[{"n":"Code","e":["A","B"],"r":true},{"n":"Desc"}],
      "ItemT":[{"n":"Num"},{"n":"Sub","t":"SubT"}],
      "SubT":[{"n":"X"},{"n":"Y"}]}})");
    // A malformed literal leaves no schema to return, so the whole test binary stops here instead
    // of one test failing.
    if (!parsed) std::abort();
    // Moving out of the optional saves copying the parsed schema into the static.
    return std::move(*parsed);
  }();
  return s;
}

// recode replaces a whole value that is known under its element's name. "Estimating System"
// becomes Estimating, and three spellings all become "State License Number". The last four cases
// stay as they are: lower case, a leading space and a longer text miss the exact match, and EA is
// recoded only under CommQualifier.
TEST(Conform, Recodes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"CommQualifier=EA", "CommQualifier=EM"},
      {"ApplicationType=\"Estimating System\"", "ApplicationType=Estimating"},
      {"DeductibleStatus=Y", "DeductibleStatus=D2"},
      {"DeductibleStatus=N", "DeductibleStatus=ZZ"},
      {"DeductibleStatus=W", "DeductibleStatus=DX"},
      {"IDQualifierCode=\"Federal Tax ID\"", "IDQualifierCode=FI"},
      {"IDQualifierCode=\"BAR Number\"", "IDQualifierCode=BAR"},
      {"IDQualifierCode=\"License Number\"", "IDQualifierCode=\"State License Number\""},
      {"IDQualifierCode=LicenseNumber", "IDQualifierCode=\"State License Number\""},
      {"IDQualifierCode=AgentLicenseNum", "IDQualifierCode=\"State License Number\""},
      {"IDQualifierCode=FileNumber", "IDQualifierCode=\"Estimate ID\""},
      // The whole text must match, exactly, under that element name.
      {"CommQualifier=ea", "CommQualifier=ea"},
      {"CommQualifier=\" EA\"", "CommQualifier=\" EA\""},
      {"DeductibleStatus=YES", "DeductibleStatus=YES"},
      {"ApplicationType=EA", "ApplicationType=EA"},
  };
  // In the tree text, name=value is a leaf and name{...} a block, with quotes around values that
  // hold spaces. textOf writes them back the same way, so the expected strings compare directly.
  for (const Case& c : cases) {
    Node e = treeOf(c.in);
    recode(e);
    EXPECT_EQ(textOf(e), c.out) << c.in;
  }
}

// dropHollow looks only at the given element's direct Communications and IDInfo children. It
// removes one when all its children's names are among the names that count as hollow. A
// CommQualifier with PreferredInd goes, but a CommPhone, a CommEmail or any child block keeps it.
// An IDInfo with only IDQualifierCode, or with nothing, goes, while one with IDNum stays. It does
// not descend, which is why X's IDInfo survives.
TEST(Conform, DropHollowBlocks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"P{Communications{CommQualifier=HP PreferredInd=1} Name=a}", "P{Name=a}"},
      {"P{Communications{CommQualifier=HP CommPhone=1}}", "P{Communications{CommQualifier=HP CommPhone=1}}"},
      {"P{Communications{CommEmail=a@b}}", "P{Communications{CommEmail=a@b}}"},
      {"P{Communications{CommInstantMessaging{X=1}}}", "P{Communications{CommInstantMessaging{X=1}}}"},
      // Only the names count: an empty address keeps its block here.
      {"P{Communications{Address}}", "P{Communications{Address}}"},
      {"P{IDInfo{IDQualifierCode=FI} IDInfo{IDNum=7} IDInfo}", "P{IDInfo{IDNum=7}}"},
      // Other blocks, and hollow names below a kept child, are not this
      // element's business (the walk reaches them).
      {"P{Other{CommQualifier=HP} X{IDInfo{IDQualifierCode=FI}}}", "P{Other{CommQualifier=HP} X{IDInfo{IDQualifierCode=FI}}}"},
  };
  for (const Case& c : cases) {
    Node e = treeOf(c.in);
    dropHollow(e);
    EXPECT_EQ(textOf(e), c.out) << c.in;
  }
}

// fixCode trims spaces, ignores case and strips leading zeros, so "001" gives "1" and " em " gives
// "EM". "0" finds nothing, and inner spaces must match, so "E M" is not "EM". contains, by
// contrast, is an exact, case-sensitive lookup.
TEST(Conform, FixCode) {
  std::vector<std::string> codes = {"1", "EM", "A B"};
  struct Case {
    const char* text;
    const char* code;  // null: none found
  } cases[] = {
      {"01", "1"}, {"001", "1"}, {"em", "EM"}, {" em ", "EM"}, {"a b", "A B"},
      {"true", nullptr}, {"0", nullptr}, {"", nullptr}, {"E M", nullptr},
  };
  for (const Case& c : cases) {
    auto got = fixCode(c.text, codes);
    if (c.code) {
      EXPECT_EQ(got, std::optional<std::string>(c.code)) << c.text;
    } else {
      // gtest builds the failure message only when the expectation fails, so got is dereferenced
      // here only when it holds a value.
      EXPECT_FALSE(got.has_value()) << c.text << " gave " << *got;
    }
  }
  EXPECT_TRUE(contains(codes, "EM"));
  EXPECT_FALSE(contains(codes, "em"));
}

// conformTyped walks the tree against type RT and appends one warning per removal to notes. An
// undeclared element goes with its whole subtree under a single note, and a bad code goes with its
// text quoted and escaped, a tab as \t. An optional block whose required child is then gone is
// removed, and its note names each value that goes by relative path. A required block stays and
// only names what it lacks.
TEST(Conform, TypedCheck) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
    const char* notes;
  } cases[] = {
      {"undeclared elements go with everything below them",
       "R{ID=1 Extra{Deep{Deeper=x}} Head{Ver=1 Bogus=2}}", "R{ID=1 Head{Ver=1}}",
       "warn /Extra: not in the embedded BMS schema order; left out\n"
       "warn /Head/Bogus: not in the embedded BMS schema order; left out\n"},
      {"codes are normalised or left out",
       "R{Head{Ver=1 Qual=01} Head{Ver=2 Qual=\" em \"} Head{Ver=3 Qual=true} Head{Ver=4 Qual=TE}}",
       "R{Head{Ver=1 Qual=1} Head{Ver=2 Qual=EM} Head{Ver=3} Head{Ver=4 Qual=TE}}",
       "warn /Head/Qual: \"true\" is not a code of the embedded BMS schema order here; left out\n"},
      {"the code's text is quoted with escapes", "R{Head{Ver=1 Qual=\"a\tb\"}}", "R{Head{Ver=1}}",
       "warn /Head/Qual: \"a\\tb\" is not a code of the embedded BMS schema order here; left out\n"},
      {"an empty code is not examined", "R{Head{Ver=1 Qual}}", "R{Head{Ver=1 Qual}}", ""},
      {"children of an untyped entry stay unexamined", "R{Blob{Whatever{Z=9} Q=x}}", "R{Blob{Whatever{Z=9} Q=x}}",
       ""},
      {"an optional block loses itself after its invalid required code",
       "R{Info{Code=zz Desc=d} Info{Code=b}}", "R{Info{Code=B}}",
       "warn /Info/Code: \"zz\" is not a code of the embedded BMS schema order here; left out\n"
       "warn /Info: no value for the required Code, so the block is left out; with it go Desc \"d\"\n"},
      {"a block that goes names every value that goes with it and every child it lacks",
       "R{Head{Ver=1} Pair{Num=4 Sub{X=1 Y=\"a b\"}}}", "R{Head{Ver=1}}",
       "warn /Pair: no value for the required Need and Also, so the block is left out; with it go Num \"4\", "
       "Sub/X \"1\" and Sub/Y \"a b\"\n"},
      {"a required block that lacks a required child stays, and says what it lacks", "R{Head{Qual=EM}}",
       "R{Head{Qual=EM}}", "warn /Head: no value for the required Ver\n"},
      {"the check reaches every depth", "R{Item{Num=1 Sub{X=1 W=2}} Item{Sub{Y=2}}}",
       "R{Item{Num=1 Sub{X=1}} Item{Sub{Y=2}}}", "warn /Item/Sub/W: not in the embedded BMS schema order; left out\n"},
  };
  for (const Case& c : cases) {
    Node root = treeOf(c.in);
    NoteList notes;
    // The fourth argument prefixes every note's path. With "" the notes read /Head/..., and with
    // "/R" below they read /R/A.
    conformTyped(root, testSchema(), "RT", "", notes);
    EXPECT_EQ(textOf(root), c.out) << c.name;
    EXPECT_EQ(notesOf(notes), c.notes) << c.name;
  }

  // An unknown type declares nothing, so every child counts as undeclared: R{A=1} is left a bare R
  // with one note.
  Node any = treeOf("R{A=1}");
  NoteList notes;
  conformTyped(any, testSchema(), "NoSuchType", "/R", notes);
  EXPECT_EQ(textOf(any), "R");
  EXPECT_EQ(notesOf(notes), "warn /R/A: not in the embedded BMS schema order; left out\n");
}

// The room of the blocks the check leaves out goes back to the heap while
// the document lives on, and what it keeps reads as before.
TEST(Conform, TypedCheckGivesBackTheRoomOfWhatItLeavesOut) {
  // Each of the 3000 Items gets a Num, which ItemT declares, and a Junk of 20 J{V=x}, which it
  // does not. The check removes all of Junk's nodes, and ListRoomHeld must then fall below a
  // quarter of its value after building.
  Node root{"R", "", {}};
  for (int i = 0; i < 3000; ++i) {
    Node& item = root.addChild("Item");
    item.addChild("Num").Text = std::to_string(i);
    Node& junk = item.addChild("Junk");
    for (int k = 0; k < 20; ++k) junk.addChild("J").addChild("V").Text = "x";
  }
  const size_t built = ListRoomHeld();
  conformWith(root, testSchema(), nullptr);
  EXPECT_LT(ListRoomHeld(), built / 4);
  std::vector<Node*> items = root.childrenNamed("Item");
  ASSERT_EQ(items.size(), 3000u);
  // The last kept Item still prints as built, so the removals left the kept nodes intact.
  EXPECT_EQ(textOf(*items.back()), "Item{Num=2999}");
}

// missingRequired gives the name of an absent required child. It gives nullopt when none is
// missing, and also for a type the schema does not know.
TEST(Conform, MissingRequired) {
  EXPECT_EQ(missingRequired(treeOf("H{Qual=EM}"), testSchema(), "HeadT"), "Ver");
  EXPECT_EQ(missingRequired(treeOf("H{Ver=1}"), testSchema(), "HeadT"), std::nullopt);
  EXPECT_EQ(missingRequired(treeOf("H"), testSchema(), "Unknown"), std::nullopt);
}

// orderBy places children by the position of their name in the type's list: in the first case ID
// (0), Head (1), Blob (3), Item (4). Undeclared names follow all declared ones, and the sort is
// stable, so equal and undeclared names keep their order. It sorts typed children by their own
// type, while untyped ones such as Blob stay as they are.
TEST(Conform, OrderBy) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"the root type's order", "R{Item{Num=1} Blob=b Head{Ver=1} ID=i}", "R{ID=i Head{Ver=1} Blob=b Item{Num=1}}"},
      {"undeclared names last, in their order", "R{Z=1 Item{Num=1} A=2 ID=i}", "R{ID=i Item{Num=1} Z=1 A=2}"},
      {"equal names keep their order", "R{Item{Num=2} ID=i Item{Num=1} Item{Num=3}}",
       "R{ID=i Item{Num=2} Item{Num=1} Item{Num=3}}"},
      {"typed children are sorted by their type",
       "R{Item{Sub{Y=1 X=2} Num=1} Head{Qual=EM Ver=1}}", "R{Head{Ver=1 Qual=EM} Item{Num=1 Sub{X=2 Y=1}}}"},
      {"untyped children are not", "R{Blob{Y=1 X=2}}", "R{Blob{Y=1 X=2}}"},
  };
  for (const Case& c : cases) {
    Node root = treeOf(c.in);
    orderBy(root, testSchema(), "RT");
    EXPECT_EQ(textOf(root), c.out) << c.name;
  }

  // A name listed twice sorts at its last place.
  auto twice = parseSchemaOrder(R"({"roots":{},"types":{"T":[{"n":"A"},{"n":"B"},{"n":"A"}]}})");
  // A is listed at positions 0 and 2 and B at 1. A takes its last position, 2, so E{A B} comes out
  // as E{B A}.
  ASSERT_TRUE(twice.has_value());
  Node e = treeOf("E{A=1 B=2}");
  orderBy(e, *twice, "T");
  EXPECT_EQ(textOf(e), "E{B=2 A=1}");
}

// inEnum is true only when an entry of that name has a code list that holds the exact,
// case-sensitive code. A free-text entry or an unknown name gives false. The two-argument form
// checks the embedded schema order, where EA is not a code; that is why recode turns it into EM.
TEST(Conform, InEnum) {
  EXPECT_TRUE(inEnum(testSchema(), "Qual", "TE"));
  EXPECT_TRUE(inEnum(testSchema(), "Code", "A"));
  EXPECT_FALSE(inEnum(testSchema(), "Code", "a"));
  EXPECT_FALSE(inEnum(testSchema(), "Ver", "1"));  // free text
  EXPECT_FALSE(inEnum(testSchema(), "Nothing", "A"));
  EXPECT_TRUE(inEnum("CommQualifier", "EM"));      // the embedded schema order
  EXPECT_FALSE(inEnum("CommQualifier", "EA"));
}

// conformWith drops hollow blocks, checks the typed tree and sorts it. Blob does not appear in the
// result once its Communications is gone. Qual em becomes EM, Info without its Code goes and Odd
// goes. Head then Item follow RT's order, and EstimatorIDs is added with UNKNOWN.
TEST(Conform, PipelineChecksAndSortsOnlyAKnownRoot) {
  Node root = treeOf("R{Item{Num=1} Info{Desc=x} Head{Ver=1 Qual=em} Odd=1 Blob{Communications{CommQualifier=EA}}}");
  NoteList notes = conformWith(root, testSchema());
  // The hollow Communications goes first, which leaves Blob empty; every
  // document names an estimator, if only as unknown.
  EXPECT_EQ(textOf(root), "R{Head{Ver=1 Qual=EM} Item{Num=1} EstimatorIDs{CurrentEstimatorID=UNKNOWN}}");
  EXPECT_EQ(notesOf(notes),
            "warn /Info: no value for the required Code, so the block is left out; with it go Desc \"x\"\n"
            "warn /Odd: not in the embedded BMS schema order; left out\n");

  // The root is checked as every block is.
  Node bare = treeOf("R{ID=1}");
  EXPECT_EQ(notesOf(conformWith(bare, testSchema())),
            "warn /: the estimate gives no value for the document's required Head\n");

  // Q is not among the schema's roots, so nothing is checked or sorted: Odd stays, em stays lower
  // case and no note is made. The hollow Empty still vanishes and EstimatorIDs is still added, so
  // those steps run whatever the root.
  Node other = treeOf("Q{Odd=1 Head{Qual=em} Empty}");
  EXPECT_TRUE(conformWith(other, testSchema()).empty());
  EXPECT_EQ(textOf(other), "Q{Odd=1 Head{Qual=em} EstimatorIDs{CurrentEstimatorID=UNKNOWN}}");
}

// A line's part type is a code of the embedded schema order's list: one
// written in lower case is that code, one outside the list is left out.
TEST(Conform, PartTypesAreCodesOfTheirList) {
  Node root = treeOf("VehicleDamageEstimateAddRq{DamageLineInfo{LineNum=1 PartInfo{PartType=pan PartPrice=5}} "
                     "DamageLineInfo{LineNum=2 PartInfo{PartType=XYZ PartPrice=6}}}");
  NoteList notes = conform(root);
  EXPECT_EQ(textOf(*root.lastChild("DamageLineInfo")), "DamageLineInfo{LineNum=2}");
  EXPECT_EQ(textOf(*root.childrenNamed("DamageLineInfo")[0]), "DamageLineInfo{LineNum=1 PartInfo{PartType=PAN PartPrice=5 UnitPartPrice=5}}");
  std::string all = notesOf(notes);
  // Only the one note is searched for, since the full pipeline writes other notes that this test
  // does not pin.
  EXPECT_NE(all.find("line 2: \"XYZ\" is not a code of the embedded BMS schema order here; left out"),
            std::string::npos)
      << all;
}

}  // namespace
}  // namespace bms
