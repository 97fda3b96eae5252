/*
 * Tests for the dump command and for DumpTable, the table lister behind it. Each fixture test
 * writes a seven-field table to T.LIN with its memo file T.DBT in a fresh temporary folder, then
 * runs the command through clitest::run. It compares the exact stdout, stderr and exit code with
 * listings built from the constants below. Tests that damage the memo file or the header do so
 * after SetUp has written the files. The two DumpTable tests skip the command line and open the
 * table through an in-memory FileSource, so they can inject a read error or a very long listing.
 */
#include "dump.h"

#include <gtest/gtest.h>

#include "apps/ostrel/run_command.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "dbf/dbfgen/dbfgen.h"
#include "dbf/mem_files.h"
#include "storetest/temp_dir.h"

namespace ostrel {
namespace {

using clitest::Outcome;
using clitest::run;

// Four records, the second deleted. LONGTXT of record 0 holds 66 x, é (two
// bytes once decoded) and four y: 72 bytes of text, cut before the é.
dbfgen::Table handMade() {
  // Each record is 119 bytes: one delete-flag byte plus 8+3+8+1+8+10+80 bytes of fields. The
  // header is 32 + 7×32 + 1 = 257 bytes. The header-damage test relies on both numbers.
  auto t = dbfgen::New({{"NAME", 'C', 8},
                        {"QTY", 'N', 3},
                        {"PRICE", 'N', 8, 2},
                        {"DONE", 'L', 1},
                        {"WHEN", 'D', 8},
                        {"NOTES", 'M', 10},
                        {"LONGTXT", 'C', 80}},
                       dbfgen::kMemoIII, dbf::Date(2026, 9, 21));
  // NOTES holds CR LF pairs. kRecord0 expects each CR written as a literal \r while the LF still
  // breaks the line, so this one memo spans three output lines.
  t.Append({"Bumper", "2", "12.50", "T", "20250301", "one\r\ntwo\r\nthree", std::string(66, 'x') + "\xE9yyyy"});
  t.Append({"gone", "9", "9.99", "F", "20250302", "", ""});
  // Record 2 holds values the listing echoes rather than interprets: a blank QTY prints as "-",
  // while the overflow stars, the "?" logical and the all-zero date come back as stored.
  t.Append({"Caf\xE9", "", "*****", "?", "00000000", "", ""});
  // A blank character, logical or date field prints as "-". "100" in an N 8,2 field prints without
  // decimals, just as "12.50" prints as 12.5.
  t.Append({"", "-1", "100", "", "", "", ""});
  // The deleted record never appears, so the listing jumps from record 0 to record 2. It is also
  // not counted by -n: "-n 2" prints records 0 and 2.
  t.SetDeleted(1);
  return t;
}

// The record count includes the deleted record. The update date is the one passed to dbfgen::New.
const char kHeader[] =
    "  dBase version 0x83   records 4   fields 7   last update 2026-09-21\n";
const char kFields[] =
    "\n"
    "  field        type  len  dec\n"
    "  NAME          C      8    0\n"
    "  QTY           N      3    0\n"
    "  PRICE         N      8    2\n"
    "  DONE          L      1    0\n"
    "  WHEN          D      8    0\n"
    "  NOTES         M     10    0\n"
    "  LONGTXT       C     80    0\n";
// A date field is shown as a full timestamp at midnight UTC. LONGTXT is cut after the 66 x and
// ends in "...".
const char kRecord0[] =
    "  --- record 0 ---\n"
    "    NAME         Bumper\n"
    "    QTY          2\n"
    "    PRICE        12.5\n"
    "    DONE         true\n"
    "    WHEN         2025-03-01 00:00:00 +0000 UTC\n"
    "    NOTES        one\\r\ntwo\\r\nthree\n"
    "    LONGTXT      xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\n";
const char kRecord2[] =
    "  --- record 2 ---\n"
    "    NAME         Caf\u00E9\n"
    "    QTY          -\n"
    "    PRICE        *****\n"
    "    DONE         ?\n"
    "    WHEN         00000000\n"
    "    NOTES        -\n"
    "    LONGTXT      -\n";
const char kRecord3[] =
    "  --- record 3 ---\n"
    "    NAME         -\n"
    "    QTY          -1\n"
    "    PRICE        100\n"
    "    DONE         -\n"
    "    WHEN         -\n"
    "    NOTES        -\n"
    "    LONGTXT      -\n";

class Dump : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    // tmp_ / name yields a plain path string, so path_ and the expected messages can be built by
    // string concatenation.
    path_ = tmp_ / "T.LIN";
    // Write puts the memo file T.DBT beside T.LIN; MissingMemoFile and MemoFileCutShort depend on
    // it being there.
    ASSERT_TRUE(handMade().Write(path_));
  }
  storetest::TempDir tmp_;
  std::string dir_, path_;
};

TEST_F(Dump, PrintsTheListing) {
  // top is everything before the first record: the path line, the header line, the memo status
  // line, the field table and one blank line. -schema prints top without that final blank line.
  const std::string top = path_ + "\n" + kHeader + "  memo: present\n" + kFields + "\n";
  struct Case {
    std::vector<std::string> opts;
    std::string want;
  } cases[] = {
      {{}, top + kRecord0 + kRecord2 + kRecord3},
      {{"-n", "-1"}, top + kRecord0 + kRecord2 + kRecord3},
      {{"-n", "2"}, top + kRecord0 + kRecord2},
      {{"-n", "0"}, top},
      {{"-schema"}, top.substr(0, top.size() - 1)},
      // Record 0 has a value in every field, so -non-empty leaves it whole;
      // record 2's empty fields go.
      {{"-n=2", "--non-empty"},
       top + kRecord0 +
           "  --- record 2 ---\n"
           "    NAME         Caf\u00E9\n"
           "    PRICE        *****\n"
           "    DONE         ?\n"
           "    WHEN         00000000\n"},
  };
  // The command line is always "dump", then the case's options, then the table, so an option never
  // follows the file name.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"dump"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    args.push_back(path_);
    Outcome r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    // Printing the options identifies which case failed.
    EXPECT_EQ(r.out, c.want) << testing::PrintToString(c.opts);
    EXPECT_EQ(r.err, "");
  }
}

// What a person compares with the document: every number as the field
// writes it, and bytes a terminal would act on shown escaped.
TEST_F(Dump, ShowsTheFileAsItIs) {
  // A 20-digit integer cannot be held exactly by a double. The expected line therefore shows that
  // ACT_PRICE and RATE come back digit for digit, while ADJ's "-0.00" is expected as plain 0.
  auto t = dbfgen::New({{"ACT_PRICE", 'N', 20}, {"RATE", 'N', 20, 9}, {"ADJ", 'N', 5, 2}, {"NOTE", 'C', 24}},
                       dbfgen::kNoMemo, dbf::Date(2026, 9, 21));
  // The explicit length of 11 keeps the embedded NUL and the \x7f after it; without it the string
  // would end at the NUL. The literal is split after \x07 because \x07C would otherwise be read as
  // a single hex escape.
  t.Append({"99999999999999999999", "1234567890.123456789", "-0.00", std::string("A\x1b[2JB\x07" "C\0D\x7f", 11)});
  const std::string path = tmp_ / "N.LIN";
  ASSERT_TRUE(t.Write(path));
  Outcome r = run({"dump", path});
  EXPECT_EQ(r.code, 0) << r.err;
  // find is used so the header and field lines of this table need not be spelled out; only the
  // record block is pinned.
  EXPECT_NE(r.out.find("  --- record 0 ---\n"
                       "    ACT_PRICE    99999999999999999999\n"
                       "    RATE         1234567890.123456789\n"
                       "    ADJ          0\n"
                       "    NOTE         A\\x1b[2JB\\x07C\\x00D\\x7f\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Dump, MissingMemoFile) {
  // With the memo file gone, the command still exits 0 and only the memo status line changes.
  std::filesystem::remove(tmp_ / "T.DBT");
  Outcome r = run({"dump", "-schema", path_});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, path_ + "\n" + kHeader + "  memo: UNAVAILABLE (memo file for T.LIN: open " + (tmp_ / "T.DBT") +
                       ": no such file or directory)\n" + kFields);
  // Records still print; a memo field that points at text says it is lost.
  r = run({"dump", "-n", "1", path_});
  EXPECT_NE(r.out.find("    NOTES        (memo text unavailable)\n"), std::string::npos) << r.out;
}

// A memo file that is there but does not hold the text: the header cannot
// tell, so each field that loses its text says so.
TEST_F(Dump, MemoFileCutShort) {
  // An empty memo file puts block 1 past the end. At 517 bytes the file reaches into block 1 but
  // ends before that block's end marker, so each size yields its own message.
  for (uintmax_t size : {0, 517}) {
    std::filesystem::resize_file(tmp_ / "T.DBT", size);
    Outcome r = run({"dump", "-n", "1", path_});
    EXPECT_EQ(r.code, 0) << r.err;
    std::string want = size == 0 ? "memo block 1 beyond end of file"
                                 : "memo block 1 runs to the end of the file without an end marker";
    EXPECT_NE(r.out.find("    NOTES        (memo text unreadable: " + want + ")\n"), std::string::npos) << r.out;
  }
}

// What does not fit in a table is said under its header line: here a
// header that counts 9 records for a file that holds 4.
TEST_F(Dump, HeaderLinesSayWhatDoesNotFit) {
  std::string b = handMade().TableBytes();
  // Byte 4 is the low byte of the little-endian record count in a dBase header. Setting it to 9
  // makes the header claim 9 records while the data holds only 4.
  b[4] = 9;
  {
    // The inner scope closes the stream, so the bytes are flushed before run reads the file.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << b;
  }
  Outcome r = run({"dump", "-schema", path_});
  EXPECT_EQ(r.code, 0) << r.err;
  // The header line reports the 4 records actually present. The warning's file size is 257 + 4×119
  // + 1 = 734 bytes: the header, four records and one trailing byte.
  EXPECT_EQ(r.out.substr(0, r.out.find("  memo:")),
            path_ + "\n" + "  dBase version 0x83   records 4   fields 7   last update 2026-09-21\n" +
                "  ! the header counts 9 records of 119 bytes after 257 header bytes, but the file's " +
                std::to_string(257 + 4 * 119 + 1) + " bytes hold 4\n");
}

// Exit status 1 is used for command errors, 2 for a flag that does not parse, and 0 for -h, which
// still writes its usage text to stderr.
TEST_F(Dump, Failures) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string errPrefix;
  } cases[] = {
      {{"dump"}, 1, "ostrel dump: need exactly one file\n"},
      {{"dump", "a", "b"}, 1, "ostrel dump: need exactly one file\n"},
      {{"dump", tmp_ / "none.DBF"}, 1, "ostrel dump: open " + (tmp_ / "none.DBF") + ": no such file or directory\n"},
      {{"dump", dir_}, 1, "ostrel dump: open " + dir_ + ": not a regular file\n"},
      {{"dump", tmp_ / "T.DBT"}, 1, "ostrel dump: dbf " + (tmp_ / "T.DBT") + ": implausible header"},
      {{"dump", "-env", tmp_ / "T.DBT"}, 1, "ostrel dump: envelope " + (tmp_ / "T.DBT") + ": dbf " + (tmp_ / "T.DBT") + ": implausible header"},
      {{"dump", "-n", "many", path_}, 2, "invalid value \"many\" for flag -n"},
      {{"dump", "-h"}, 0, "Usage of dump:"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.args);
    // Only a prefix is compared, so the usage text and the tail of the header complaint need not
    // match in full.
    EXPECT_EQ(r.err.substr(0, c.errPrefix.size()), c.errPrefix) << r.err;
  }
}

// A read error after the printed records is still the command's error, with
// the printed lines kept.
TEST(DumpTable, ReadsEveryRecordBeyondN) {
  struct failing : dbftest::MemFile {
    using MemFile::MemFile;
    uint64_t failFrom = 0;
    base::Result<size_t> ReadAt(void* buf, size_t n, uint64_t off) override {
      // A read fails as soon as its byte range ends past failFrom, so every read that stays before
      // it succeeds.
      if (off + n > failFrom) return base::Fail("read T.LIN: input/output error");
      return MemFile::ReadAt(buf, n, off);
    }
  };
  auto g = dbfgen::New({{"A", 'C', 4}}, dbfgen::kNoMemo, dbf::Date(2026, 1, 1));
  for (int i = 0; i < 6; ++i) g.Append({"v" + std::to_string(i)});
  std::string bytes = g.TableBytes();
  // The opener captures bytes by reference, so bytes must outlive every use of src.
  dbf::FileSource src{[&](const std::string&) -> base::Result<std::unique_ptr<platform::RandomAccessFile>> {
                        auto f = std::make_unique<failing>(&bytes);
                        // The header is 32 + 32 + 1 = 65 bytes and each record is 1 + 4 = 5 bytes.
                        // Record 5 starts at byte 90, so reading record 4 (bytes 85 to 89)
                        // succeeds and reading record 5 fails.
                        f->failFrom = 65 + 5 * 5;  // record 5
                        return std::unique_ptr<platform::RandomAccessFile>(std::move(f));
                      },
                      nullptr};
  std::ostringstream out;
  // n = 2 limits printing to records 0 and 1, yet the expected error names record 5. The remaining
  // records are still read, and the failure is returned.
  auto st = DumpTable("T.LIN", DumpOptions{.n = 2}, src, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "dbf T.LIN: record 5: read T.LIN: input/output error");
  EXPECT_NE(out.str().find("  --- record 1 ---\n    A            v1\n"), std::string::npos) << out.str();
  // Nothing past the limit is printed, even though those records were read.
  EXPECT_EQ(out.str().find("record 2"), std::string::npos);
}

// A listing larger than the output buffer arrives whole and in order.
TEST(DumpTable, LongListingArrivesWhole) {
  auto g = dbfgen::New({{"A", 'N', 6}}, dbfgen::kNoMemo, dbf::Date(2026, 1, 1));
  std::string want;
  for (int i = 0; i < 40000; ++i) {
    g.Append({std::to_string(i)});
    want += "  --- record " + std::to_string(i) + " ---\n    A            " + std::to_string(i) + "\n";
  }
  std::string bytes = g.TableBytes();
  dbf::FileSource src{[&](const std::string&) -> base::Result<std::unique_ptr<platform::RandomAccessFile>> {
                        return std::unique_ptr<platform::RandomAccessFile>(std::make_unique<dbftest::MemFile>(&bytes));
                      },
                      nullptr};
  std::ostringstream out;
  // n = -1 lists every record.
  ASSERT_TRUE(DumpTable("T.LIN", DumpOptions{.n = -1}, src, out));
  std::string got = out.str();
  // The listing must be longer than want, because the header and field lines come before record 0.
  ASSERT_GT(got.size(), want.size());
  EXPECT_TRUE(got.ends_with(want));
  // The extra text must end exactly where record 0 begins. All 40000 record blocks therefore
  // follow the header once each, in order, with nothing between or after them.
  EXPECT_EQ(got.size() - want.size(), got.find("  --- record 0 ---"));
}

}  // namespace
}  // namespace ostrel
