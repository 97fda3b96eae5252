/*
 * Checks ReadEnvelope, which opens a dBase envelope table at a path and returns either the parsed
 * envelope or an error whose message names the path. Each test writes a table into a fresh folder
 * with the ems_sets.h helpers, reads it back, and checks the decoded fields, the warnings and the
 * file kinds the envelope expects. Two things are covered: how blank, lower-case or unset values
 * are normalised, and how a bad table fails.
 */
#include "ems/envelope.h"

#include <fstream>

#include <gtest/gtest.h>

#include "ems/ems_sets.h"
#include "ems/time.h"

namespace ems {
namespace {

using emstest::freshDir;
using emstest::writeEnvelope;

TEST(Envelope, ReadsFieldsAndWarns) {
  std::string dir = freshDir("env_fields");
  std::string path = dir + "/1.ENV";
  // Values carry stray blanks and lower case: the checks below show the letter codes are trimmed
  // and upper-cased ("e" becomes "E"), while RO_ID keeps its inner blank.
  writeEnvelope(path, {{"TRANS_TYPE", " e "}, {"EST_SYSTEM", "c"}, {"SUPP_NO", "01"}, {"RO_ID", "RO 7"},
                       {"STATUS", "T"}, {"TOP_SECRET", "partner"}, {"CREATE_DT", "20250301"}, {"CREATE_TM", "0930"}});
  auto e = ReadEnvelope(path);
  ASSERT_TRUE(e.has_value()) << e.error().Message();
  EXPECT_EQ(e->TransactionType.Letter, "E");
  EXPECT_EQ(e->EstimateSystem, "C");
  EXPECT_EQ(e->SupplementNo, "01");
  EXPECT_EQ(e->RepairOrder, "RO 7");
  EXPECT_EQ(e->PartnerField, "partner");
  EXPECT_TRUE(e->HasStatus);
  // One STATUS of "T" sets both HasStatus and Committed.
  EXPECT_TRUE(e->Committed);
  // CREATE_DT 20250301 and CREATE_TM 0930 combine into 09:30 UTC, with zero seconds.
  EXPECT_EQ(e->Created.String(), "2025-03-01 09:30:00 +0000 UTC");
  EXPECT_TRUE(e->Transmitted.IsZero());
  EXPECT_FALSE(e->HasIncludes);
  // With no INCL_* column, the only warning is the fallback, and the matrix gives 13 kinds for an
  // "E" transaction.
  ASSERT_EQ(e->Warnings.size(), 1u);
  EXPECT_EQ(e->Warnings[0], "no INCL_* flags set; falling back to the EMS 2.6 Fig. 3 transaction/file matrix");
  EXPECT_EQ(e->ExpectedKinds().size(), 13u);
}

TEST(Envelope, UnknownTypeAndFlags) {
  std::string dir = freshDir("env_flags");
  std::string path = dir + "/1.ENV";
  // INCL_VEH "F" and INCL_EST "?" differ: a false flag gets a key, but an unset one does not.
  writeEnvelope(path, {{"TRANS_TYPE", "X"}, {"INCL_ADMIN", "T"}, {"INCL_VEH", "F"}, {"INCL_EST", "?"}, {"STATUS", "?"}});
  auto e = ReadEnvelope(path);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->TransactionType.Name(), "Unknown (X)");
  EXPECT_EQ(e->Warnings, std::vector<std::string>{"unrecognised transaction type \"X\""});
  EXPECT_TRUE(e->HasIncludes);
  EXPECT_FALSE(e->HasStatus);  // "?" is dBase's unset logical
  EXPECT_EQ(e->Includes.at("VEH"), false);  // a false flag is recorded, not left out
  EXPECT_FALSE(e->Includes.contains("LIN"));
  // Only ENV and the kinds of the one true flag (ADMIN gives AD1 and AD2) are expected.
  EXPECT_EQ(joinKinds(e->ExpectedKinds()), "ENV AD1 AD2");
}

TEST(Envelope, CreationTimes) {
  struct Case {
    const char* date;
    const char* time;
    const char* want;  // empty: none
  };
  // A time that is not four or six digits, or whose hour is out of range, falls back to midnight;
  // "09xx" keeps its hour. An impossible or all-zero date leaves Created unset.
  const Case cases[] = {
      {"20250301", "0930", "2025-03-01 09:30:00"}, {"20250301", "093015", "2025-03-01 09:30:15"},
      {"20250301", "2460", "2025-03-01 00:00:00"}, {"20250301", "930", "2025-03-01 00:00:00"},
      {"20250301", "09xx", "2025-03-01 09:00:00"}, {"20250301", "", "2025-03-01 00:00:00"},
      {"20250231", "0930", ""},                    {"00000000", "0930", ""},
  };
  std::string dir = freshDir("env_times");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    std::string path = dir + "/1.ENV";
    // Each case overwrites the same 1.ENV, so no earlier case's table can leak into this one.
    writeEnvelope(path, {{"TRANS_TYPE", "E"}, {"CREATE_DT", c.date}, {"CREATE_TM", c.time}});
    auto e = ReadEnvelope(path);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Created.IsZero() ? "" : e->Created.Format("2006-01-02 15:04:05"), c.want);
  }
}

TEST(Envelope, RecordsAndFailures) {
  std::string dir = freshDir("env_records");
  std::string many = dir + "/3.ENV";
  auto t = dbfgen::New({{"TRANS_TYPE", 'C', 1, 0}}, dbfgen::kNoMemo, dbf::Date(2026, 1, 1));
  t.Append({"S"});
  t.Append({"E"});
  t.Append({"E"});
  // Record 0 is marked deleted, yet it is still the one read.
  t.SetDeleted(0);
  ASSERT_TRUE(t.Write(many).has_value());
  auto e = ReadEnvelope(many);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->TransactionType.Letter, "S");  // record 0, deleted or not
  EXPECT_EQ(e->Warnings.front(), "envelope holds 3 records; using the first");

  std::string empty = dir + "/0.ENV";
  ASSERT_TRUE(dbfgen::New({{"TRANS_TYPE", 'C', 1, 0}}, dbfgen::kNoMemo, dbf::Date(2026, 1, 1)).Write(empty).has_value());
  // A valid table with a header but no records fails rather than yielding an empty envelope.
  EXPECT_EQ(ReadEnvelope(empty).error().Message(), "envelope " + empty + ": no records");

  std::string junk = dir + "/junk.ENV";
  // Four bytes are too short for a dBase header, so the dbf error is wrapped under the envelope's
  // own prefix.
  std::ofstream(junk) << "half";
  EXPECT_TRUE(ReadEnvelope(junk).error().Message().starts_with("envelope " + junk + ": dbf " + junk + ": read header"));
  EXPECT_TRUE(ReadEnvelope(dir + "/none.ENV").error().Message().starts_with("envelope " + dir + "/none.ENV: open "));
}

}  // namespace
}  // namespace ems
