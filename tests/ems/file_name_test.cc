/*
 * Checks how export file names are split into an upper-cased stem and kind. A trailing owner
 * letter (A for AD1, B for AD2, V for VEH) is dropped from a stem of more than one character. A
 * .DBT memo file records in MemoFor the kind its letter names. parseName reports unknown
 * extensions that ParseFileName rejects, and the last test covers kind order and transaction type
 * titles.
 */
#include "ems/file_name.h"

#include <gtest/gtest.h>

namespace ems {
namespace {

TEST(FileName, Splits) {
  struct Case {
    const char* name;
    bool ok;
    const char* stem;
    const char* kind;
    const char* memoFor;
    bool letterRemoved;
  };
  // The name splits at its last dot, and the stem is upper-cased ("est.1" gives "EST.1"). A letter
  // is dropped only when it belongs to the kind, or for a DBT whose letter names an owner kind.
  const Case cases[] = {
      {"12345A.AD1", true, "12345", "AD1", "", true},
      {"12345B.ad2", true, "12345", "AD2", "", true},
      {"12345v.veh", true, "12345", "VEH", "", true},
      {"A.AD1", true, "A", "AD1", "", false},          // a one-letter stem keeps its letter
      {"12345A.LIN", true, "12345A", "LIN", "", false},  // only AD1, AD2, VEH own a letter
      {"12345B.AD1", true, "12345B", "AD1", "", false},  // AD1's letter is A, not B
      {"12345V.DBT", true, "12345", "DBT", "VEH", true},
      {"12345a.dbt", true, "12345", "DBT", "AD1", true},
      {"12345.DBT", true, "12345", "DBT", "", false},
      {"V.DBT", true, "V", "DBT", "", false},
      {"est.1.env", true, "EST.1", "ENV", "", false},
      {"12345.TXT", false},
      {"12345", false},
      {".ENV", false},
      {"12345.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseFileName(c.name);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(got->Stem, c.stem);
    EXPECT_EQ(got->Kind, c.kind);
    EXPECT_EQ(got->MemoFor, c.memoFor);
    // letterRemoved is seen only through the lower-level parseName.
    EXPECT_EQ(parseName(c.name).letterRemoved, c.letterRemoved);
  }
}

TEST(FileName, UnknownExtensionIsReportedToTheScanner) {
  // parseName still splits a name with an unknown extension and flags it, where ParseFileName
  // gives nothing.
  parsedName p = parseName("12345.txt");
  EXPECT_TRUE(p.ok);
  EXPECT_TRUE(p.unknownKind);
  EXPECT_FALSE(parseName("a/b\\c").ok);  // a separator ends the search for a dot
}

TEST(Kinds, CanonicalOrderAndTitles) {
  std::vector<Kind> ks = {"VEN", "TTL", "AD2", "ENV", "LIN", "XYZ"};
  sortKinds(ks);
  // Each kind takes a fixed rank; XYZ gets ENV's rank, so it sorts ahead of the table kinds.
  EXPECT_EQ(joinKinds(ks), "ENV XYZ AD2 LIN TTL VEN");  // unknown kinds sort as ENV
  EXPECT_EQ(TransactionType{"S"}.Name(), "Supplement");
  EXPECT_EQ(TransactionType{"U"}.Name(), "Administrative Data Change");
  EXPECT_EQ(TransactionType{"X"}.Name(), "Unknown (X)");
  EXPECT_EQ(TransactionType{""}.Name(), "Unknown ()");
  EXPECT_FALSE(TransactionType{""}.Known());
  // Only an upper-case letter is known; "e" is not, although ReadEnvelope upper-cases what it
  // reads.
  EXPECT_FALSE(TransactionType{"e"}.Known());
}

}  // namespace
}  // namespace ems
