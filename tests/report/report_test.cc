/*
 * Checks the plain-text report that Write produces for a folder, comparing whole strings or key
 * fragments. Each folder is either empty, holds touched stray files, or holds a fixture that
 * emsgen generates, and scan turns it into ems sets. The write helper then fixes version, commit
 * and clock so the output is stable byte for byte. Other tests build ems transactions by hand and
 * call reportSamples and reportIssues directly. The one shared state is the dictionary from
 * dict(), which is the default for every write call; a test that needs a different layout copies
 * it instead of changing it.
 */
#include "report/report.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/gotime.h"
#include "dbf/dbfgen/dbfgen.h"
#include "ems/emsgen/emsgen.h"
#include "ems/scanner.h"
#include "emsdict/load.h"
#include "platform/host.h"
#include "platform/target.h"
#include "report/sections.h"
#include "storetest/temp_dir.h"

namespace report {
namespace {

namespace fs = std::filesystem;

// 2026-10-08T09:30:00Z; the tests run in UTC.
constexpr int64_t kNow = 1791451800LL * 1000000000LL;

const emsdict::Dictionary& dict() {
  // The dictionary is built from the embedded one on first use and never freed, so every test gets
  // the same object; tests that alter a layout must copy it first, as the divergence test does.
  static const emsdict::Dictionary* d = new emsdict::Dictionary(*emsdict::Embedded());
  return *d;
}

// Unwraps NewRedactor's result; true gives the masking redactor, false one the header still
// reports as OFF.
std::unique_ptr<ems::Redactor> redactor(bool on) { return std::move(*ems::NewRedactor(on)); }

std::string write(const std::string& dir, std::vector<ems::Set> sets, const ems::Redactor* r, int samples = 2,
                  bool force = false, const emsdict::Dictionary* d = &dict()) {
  // Now always returns kNow, so the "generated" header line is fixed; samples defaults to 2
  // records per table, force to off and the dictionary to the shared one.
  Options o{.Version = "2026.10.08", .Commit = "99bc5ee", .Directory = dir, .Sets = std::move(sets),
            .Dictionary = d, .Redactor = r, .Samples = samples, .Force = force, .Now = [] { return kNow; }};
  std::ostringstream out;
  // The whole report goes into the string stream, and its text is what the tests compare.
  Write(out, o);
  return out.str();
}

// The folder's sets as a settled scanner sees them (a second look, after
// the quiet period on an injected clock), or after one look only.
std::vector<ems::Set> scan(const std::string& dir, bool settled = true) {
  ems::Scanner s = ems::NewScanner(dir);
  // The clock starts an hour ahead of the real time, so files just written by the fixture already
  // look old to the scanner.
  ems::Time now = ems::systemNow().Add(std::chrono::hours(1));
  // The lambda captures now by reference, so moving now forward below also moves the scanner's
  // clock without building a new scanner.
  s.Now = [&] { return now; };
  auto first = s.Scan();
  EXPECT_TRUE(first.has_value());
  if (!settled) return *first;
  // A second look three seconds later, with the files unchanged, is what lets a set count as
  // settled; one look alone leaves it unstable.
  now = now.Add(std::chrono::seconds(3));
  return *s.Scan();
}

void touch(const std::string& path) { std::ofstream(path) << "x"; }

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Searching again from one past each hit counts overlapping matches; for example "aaa" holds
  // "aa" twice.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(Report, EmptyFolderIsHeaderCensusAndAdvice) {
  storetest::TempDir tmp;
  auto host = platform::HostName();
  std::string want = "ostrel report\n"
                     "generated  2026-10-08T09:30:00Z\n"
                     "agent      2026.10.08 (99bc5ee) " +
                     std::string(platform::TargetOS()) + "/" + std::string(platform::TargetArch()) +
                     "\n"
                     "host       " +
                     (host ? *host : "") +
                     "\n"
                     "directory  " +
                     tmp.path() +
                     "\n"
                     "layout     the EMS layout in use (CIECA EMS 2.6 field names), 604 fields across 14 files\n"
                     "redaction  OFF -- THIS REPORT CONTAINS REAL CUSTOMER DATA\n"
                     "\n"
                     "This report is read-only. The agent does not modify, move or delete\n"
                     "anything in the directory above.\n"
                     "\n"
                     "1. What is in the directory\n"
                     "===========================\n"
                     "\n"
                     "  0 file(s) in the directory\n"
                     "  0 recognised as EMS files, forming 0 transaction set(s)\n"
                     "  0 envelope(s) (.ENV) -- one per estimate\n"
                     "\n"
                     "No EMS transaction sets found in " +
                     tmp.path() +
                     ".\n"
                     "\n"
                     "If this is a live CCC ONE store, check Configure > Machine Settings:\n"
                     "  - File Export points at this directory, and\n"
                     "  - EMS Extract Preferences has the auto-create boxes ticked.\n"
                     "With those unticked CCC writes nothing at all, which looks identical\n"
                     "to a quiet week.\n";
  // With no redactor the header says redaction is OFF, and an empty folder gets the advice text in
  // place of any sections.
  EXPECT_EQ(write(tmp.path(), {}, nullptr), want);

  // A relative folder is shown made absolute; a disabled redactor is off.
  auto off = redactor(false);
  fs::path old = fs::current_path();
  // The working directory is switched so "." means the temp folder. It is restored before the
  // checks run, so later tests do not run inside a folder that TempDir deletes.
  fs::current_path(tmp.path());
  std::string rel = write(".", {}, off.get());
  fs::current_path(old);
  EXPECT_NE(rel.find("directory  " + tmp.path() + "\n"), std::string::npos);
  EXPECT_NE(rel.find("redaction  OFF"), std::string::npos);
}

// Each case lists files to create, fragments that must appear and fragments that must not appear.
TEST(Report, CensusNotesStrayFilesAndEnvelopes) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> want, absent;
  } cases[] = {
      {"thirteen strays",
       {"A01.ENV", "A02.LIN", "A03.LIN", "A04.LIN", "A05.LIN", "A06.LIN", "A07.LIN", "A08.LIN", "A09.LIN", "A10.LIN",
        "A11.LIN", "A12.LIN", "A13.LIN", "notes.txt"},
       {"  14 file(s) in the directory\n  13 recognised as EMS files, forming 0 transaction set(s)\n"
        "  1 envelope(s) (.ENV) -- one per estimate\n  1 other file(s), ignored\n"
        "\n  13 EMS file(s) belong to no transaction set:\n    A01.ENV\n",
        "    A12.LIN\n    ... and 1 more\n",
        "\n  NOTE: 1 envelope(s) but only 0 set(s). Every envelope should\n",
        "\n  One envelope means one estimate is present.",
        "to a quiet week.\n"},
       {"A13.LIN"}},
      {"two envelopes", {"X1.ENV", "X2.ENV"}, {"  NOTE: 2 envelope(s) but only 0 set(s)."}, {"One envelope means"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    storetest::TempDir tmp;
    // Every case gets its own TempDir, so files from one case never reach the next.
    for (const auto& f : c.files) touch(tmp / f);
    fs::create_directory(tmp / "sub");  // folders are not files
    std::string got = write(tmp.path(), {}, nullptr);
    for (const auto& w : c.want) EXPECT_NE(got.find(w), std::string::npos) << w << "\n--- in ---\n" << got;
    for (const auto& a : c.absent) EXPECT_EQ(got.find(a), std::string::npos) << a;
  }
}

TEST(Report, FixtureMatchesTheStandardAndIsMasked) {
  storetest::TempDir tmp;
  // The generated fixture is one transaction set, TST0001, of 17 files.
  ASSERT_TRUE(emsgen::Generate(dict(), {.Directory = tmp.path()}).Status);
  auto on = redactor(true);
  std::string got = write(tmp.path(), scan(tmp.path()), on.get());

  EXPECT_NE(got.find("redaction  ON. Names, addresses"), std::string::npos);
  EXPECT_NE(got.find("  17 file(s) in the directory\n  17 recognised as EMS files, forming 1 transaction set(s)\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("\n  TST0001    ready"), std::string::npos);
  EXPECT_NE(got.find("      17 file(s), written "), std::string::npos);
  // Fourteen table lines match the layout exactly, and each carries its field counts and dBase
  // version.
  EXPECT_EQ(countOf(got, "[matches the EMS layout in use]"), 14u);
  EXPECT_NE(got.find("  .ENV    25 field(s) written,  25 declared,  25 matched   [matches the EMS layout in use]\n"
                     "         dBase version 0x03, 1 record(s)\n"),
            std::string::npos);
  EXPECT_NE(got.find("  .LIN    45 field(s) written,  45 declared,  45 matched   [matches the EMS layout in use]\n"
                     "         dBase version 0x03, 3 record(s)\n"),
            std::string::npos);
  EXPECT_NE(got.find("  .AD1   117 field(s) written, 117 declared, 117 matched   [matches the EMS layout in use]\n"
                     "         dBase version 0x8B, 1 record(s)\n"),
            std::string::npos);
  EXPECT_NE(got.find("   content hash "), std::string::npos);
  EXPECT_EQ(got.find("   error  "), std::string::npos) << got;
  // With Samples at 2, LIN shows 2 of its 3 records and VEH its only record, while AD2 gets no
  // sample section.
  EXPECT_NE(got.find("\n   sample .LIN (2 of 3 record(s), populated fields only)\n     record 0: "), std::string::npos);
  EXPECT_NE(got.find("\n   sample .VEH (1 of 1 record(s), populated fields only)\n"), std::string::npos);
  EXPECT_EQ(got.find("sample .AD2"), std::string::npos);
  EXPECT_NE(got.find("       ACT_PRICE    150\n"), std::string::npos) << got;
  // With redaction on, neither the VIN nor memo text reaches the report, and the closing lines add
  // that the report is safe to send.
  EXPECT_EQ(got.find("1HGCM82633A004352"), std::string::npos);  // the VIN is masked
  EXPECT_EQ(got.find("Memo text for"), std::string::npos);
  EXPECT_NE(got.find("\n4. What to send back\n====================\n"), std::string::npos);
  EXPECT_TRUE(got.ends_with("\nThis file is the whole thing. Section 2 is the part that matters most:\n"
                            "it says what this vendor actually writes, which the EMS layout in use\n"
                            "alone cannot tell us.\n\nPersonal data is redacted, so this is safe to send as it stands.\n"))
      << got.substr(got.rfind("\n4. "));

  // With no redactor and one sample, the real VIN appears, LIN shows 1 of 3, and the ending drops
  // the safe-to-send line.
  std::string clear = write(tmp.path(), scan(tmp.path()), nullptr, 1);
  EXPECT_NE(clear.find("1HGCM82633A004352"), std::string::npos);
  EXPECT_NE(clear.find("\n   sample .LIN (1 of 3 record(s), populated fields only)\n"), std::string::npos);
  EXPECT_TRUE(clear.ends_with("cannot tell us.\n"));

  // Samples of 0 turns off every sample section.
  std::string none = write(tmp.path(), scan(tmp.path()), nullptr, 0);
  EXPECT_EQ(none.find("sample ."), std::string::npos);
}

TEST(Report, UnsettledSetIsSkippedUnlessForced) {
  storetest::TempDir tmp;
  // One scan only, so the set stays unstable and the report lists it without reading it.
  ASSERT_TRUE(emsgen::Generate(dict(), {.Directory = tmp.path(), .TransactionType = "P"}).Status);
  std::string got = write(tmp.path(), scan(tmp.path(), false), nullptr);
  EXPECT_NE(got.find("  TST0001    unstable"), std::string::npos) << got;
  EXPECT_EQ(got.find("-- TST0001 --"), std::string::npos);
  // Section 3 explains that nothing passed the gate and points to -force.
  EXPECT_NE(got.find("\n3. Integrity findings\n=====================\n"
                     "\nNo set passed the readiness gate, so nothing was read.\n"
                     "Re-run once the export has finished, or pass -force to read anyway.\n"),
            std::string::npos);

  // Forcing reads the same unsettled scan: the set's heading appears twice, two tables match, and
  // the no-set-passed text is gone.
  std::string forced = write(tmp.path(), scan(tmp.path(), false), nullptr, 2, true);
  EXPECT_EQ(countOf(forced, "\n-- TST0001 --\n"), 2u);
  EXPECT_EQ(countOf(forced, "[matches the EMS layout in use]"), 2u);
  EXPECT_EQ(forced.find("No set passed"), std::string::npos);
}

TEST(Report, DivergencesUnreadableTablesAndFailedReads) {
  // A tiny dictionary: the written LIN table has two fields of its own and
  // lacks one declared field.
  emsdict::Dictionary small = dict();
  // Only LIN is replaced: it declares LINE_NO, PART_QTY and ACT_PRICE, while the written table has
  // LINE_NO, PART_QTY, ZED and ABC. That gives 4 written, 3 declared and 2 matched, with extras
  // ABC and ZED listed alphabetically and ACT_PRICE missing.
  emsdict::File& lin = small.Files["LIN"];
  lin.Fields.clear();
  for (const char* n : {"LINE_NO", "PART_QTY", "ACT_PRICE"}) {
    emsdict::Field f;
    f.CIECA = n;
    f.Type = "Numeric";
    f.Size = 5;
    f.Since = "2.5";
    lin.Fields.push_back(f);
  }
  storetest::TempDir tmp;
  auto t = dbfgen::New({{"LINE_NO", 'N', 5, 0}, {"PART_QTY", 'N', 5, 0}, {"ZED", 'C', 3, 0}, {"ABC", 'C', 2, 0}},
                       dbfgen::kNoMemo, dbf::Date(2026, 9, 21));
  t.Append({"1", "1", "z", "a"});
  ASSERT_TRUE(t.Write(tmp / "X.LIN").has_value());
  auto memo = dbfgen::New({{"NOTE", 'M', 10, 0}}, dbfgen::kMemoIV, dbf::Date(2026, 9, 21));
  memo.Append({"text"});
  ASSERT_TRUE(memo.Write(tmp / "X.PFH").has_value());
  // Removing the memo file after writing makes the PFH table report its memo as UNAVAILABLE.
  fs::remove(tmp / "X.DBT");

  ems::Set set;  // ready, but without a readable envelope
  set.Stem = "X";
  set.Dir = tmp.path();
  set.State = std::string(ems::kReady);
  // X.ENV is listed but never written, which produces the could-not-open line and the
  // missing-envelope failure.
  set.Files = {{tmp / "X.ENV", "ENV", "", 0, {}}, {tmp / "X.LIN", "LIN", "", 0, {}}, {tmp / "X.PFH", "PFH", "", 0, {}}};
  // The set's state is ready, so it passes the gate and is reported as FAILED TO READ, not as held
  // back.
  std::string got = write(tmp.path(), {set}, nullptr, 2, false, &small);
  EXPECT_NE(got.find("  .ENV   could not open: "), std::string::npos) << got;
  EXPECT_NE(got.find("  .LIN     4 field(s) written,   3 declared,   2 matched   [2 extra, 1 missing]\n"
                     "         dBase version 0x03, 1 record(s)\n"
                     "         extra    ABC          C(2) present but not in the EMS layout in use\n"
                     "         extra    ZED          C(3) present but not in the EMS layout in use\n"
                     "         missing  ACT_PRICE    declared by the EMS layout in use (since EMS 2.5) but not written\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("         dBase version 0x8B, 1 record(s)\n         memo file UNAVAILABLE: "), std::string::npos);
  // It passed the gate: the report says it could not be read, not that it
  // was held back.
  EXPECT_TRUE(got.ends_with("\n-- X -- FAILED TO READ: transaction X has no envelope\n"
                            "\nNo set could be read; the failures are named above.\n"
                            "\n4. What to send back\n====================\n"
                            "\nThis file is the whole thing. Section 2 is the part that matters most:\n"
                            "it says what this vendor actually writes, which the EMS layout in use\n"
                            "alone cannot tell us.\n"))
      << got;
  // Beside one still being written, both are said.
  ems::Set settling = set;
  settling.Stem = "Y";
  // The second set is unstable, so the closing text names the read failure and also counts 1 set
  // that did not pass the gate.
  settling.State = "unstable";
  got = write(tmp.path(), {set, settling}, nullptr, 2, false, &small);
  EXPECT_NE(got.find("\n-- X -- FAILED TO READ: transaction X has no envelope\n"
                     "\nNo set could be read; the failures are named above, and 1 set(s) did not\n"
                     "pass the readiness gate.\n"
                     "Re-run once the export has finished, or pass -force to read anyway.\n"),
            std::string::npos)
      << got;
}

TEST(Report, SetLinesSayWhenTheFilesWereWritten) {
  storetest::TempDir tmp;
  ems::Set set;
  set.Stem = "X";
  set.State = std::string(ems::kIncomplete);
  ems::Time t = base::Time::FromUnix(1791451800);
  // ENV is written 90 seconds after LIN, giving the 09:30:00 to 09:31:30 span of 1m30s. The DBT
  // entry has no time and is left out of the file count.
  set.Files = {{tmp / "X.ENV", "ENV", "", 1, t.Add(std::chrono::seconds(90))},
               {tmp / "X.LIN", "LIN", "", 1, t},
               {tmp / "X.DBT", "DBT", "", 1, {}}};  // no time known: not counted
  set.Reasons = {"missing LIN"};
  set.Warnings = {"odd"};
  std::string got = write(tmp.path(), {set}, nullptr);
  // Reasons print under the set with "-", warnings with "!".
  EXPECT_NE(got.find("\n  X          incomplete\n"
                     "      2 file(s), written 2026-10-08 09:30:00 to 09:31:30 (over 1m30s)\n"
                     "      - missing LIN\n"
                     "      ! odd\n"),
            std::string::npos)
      << got;
  // A 400 ms gap is under half a second, so only the first time is printed.
  set.Files[0].ModTime = t.Add(std::chrono::milliseconds(400));  // under half a second: no span
  got = write(tmp.path(), {set}, nullptr);
  EXPECT_NE(got.find("      2 file(s), written 2026-10-08 09:30:00\n"), std::string::npos) << got;
}

TEST(Report, SamplesCutLongValuesAndShowCarriageReturns) {
  ems::Transaction tx;
  ems::Record r;
  r.Index = 4;
  // 70 characters are cut to 57 and followed by "...".
  r.Values.Set("LONG", ems::Value::OfText(std::string(70, 'x')));
  // A carriage return is printed as the two characters \r, and the newline is kept.
  r.Values.Set("NOTE", ems::Value::OfMemo("one\r\ntwo"));
  r.Values.Set("FLAG", ems::Value::OfBool(false));
  r.Values.Set("ZERO", ems::Value::OfInt(0));
  r.Values.Set("BLANK", ems::Value());
  r.Values.Set("EMPTY", ems::Value::OfText(""));
  r.Values.Set("WHEN", ems::Value::OfTime(dbf::Date(2026, 9, 21)));
  tx.Files["LIN"].Records = {r, r, r};
  tx.Files["PFH"].Records = {r};  // never sampled
  std::ostringstream out;
  reportSamples(out, tx, nullptr, 2);
  // Record 4 shows 5 of 7 fields populated: the blank value and the empty text do not count, while
  // false and 0 do. Fields are listed alphabetically.
  std::string rec = "     record 4: 5 of 7 fields populated\n"
                    "       FLAG         false\n"
                    "       LONG         " +
                    std::string(57, 'x') +
                    "...\n"
                    "       NOTE         one\\r\ntwo\n"
                    "       WHEN         2026-09-21\n"
                    "       ZERO         0\n";
  EXPECT_EQ(out.str(), "\n   sample .LIN (2 of 3 record(s), populated fields only)\n" + rec + rec);
}

// A vendor's own column that neither the dictionary nor its name judges is
// judged by its values; one shown as written is named, since masking
// cannot vouch for it. Memo text is masked whatever its column.
TEST(Report, SamplesNameColumnsMaskingCannotJudge) {
  ems::Transaction tx;
  ems::Record r;
  // Most columns here are masked by content: a name, a digit string, memo text and the payee
  // names. "AB" is left as written, so ZZ_CODE is the only column put into unjudged.
  r.Values.Set("ZZ_EXTRA", ems::Value::OfText("JANE DOE"));
  r.Values.Set("ZZ_N1", ems::Value::OfText("5550100123"));
  r.Values.Set("ZZ_CODE", ems::Value::OfText("AB"));
  r.Values.Set("ZZ_X9", ems::Value::OfMemo("ROE"));
  r.Values.Set("PAYEE_NMS", ems::Value::OfText("JOHN Q SMITH AND FIRST ACME BANK"));
  r.Values.Set("LINE_NO", ems::Value::OfInt(1));
  tx.Files["AD1"].Records = {r};
  auto on = redactor(true);
  std::set<std::string> unjudged;
  std::ostringstream out;
  // unjudged collects the columns whose values were shown because masking could not judge them.
  reportSamples(out, tx, on.get(), 2, &unjudged);
  for (const char* hidden : {"SMITH", "JANE", "5550100", "ROE"})
    EXPECT_EQ(out.str().find(hidden), std::string::npos) << hidden << " in:\n" << out.str();
  EXPECT_NE(out.str().find("ZZ_CODE      AB\n"), std::string::npos) << out.str();
  EXPECT_EQ(unjudged, std::set<std::string>{"ZZ_CODE"});
}

TEST(Report, SampleCutNeverSplitsACharacter) {
  ems::Transaction tx;
  ems::Record r;
  r.Index = 1;
  // 56 bytes, then "é" (two bytes) straddling the 57-byte cut.
  r.Values.Set("NAME", ems::Value::OfText(std::string(56, 'a') + "\xC3\xA9" + std::string(10, 'b')));
  tx.Files["AD1"].Records = {r};
  std::ostringstream out;
  reportSamples(out, tx, nullptr, 1);
  EXPECT_NE(out.str().find("       NAME         " + std::string(56, 'a') + "...\n"), std::string::npos) << out.str();
}

TEST(Report, FindingsAreOrderedBySeverity) {
  ems::Transaction tx;
  std::ostringstream none;
  // A transaction with no issues prints a single "no findings" line.
  reportIssues(none, tx, nullptr);
  EXPECT_EQ(none.str(), "   no findings\n");
  // Findings print error first, then warn, then info. The location column shows file.field, the
  // file alone, or nothing when both are empty.
  tx.Issues = {{"info", "ENV", "", "i1"}, {"warn", "LIN", "LINE_NO", "w1"}, {"error", "", "", "e1"},
               {"warn", "VEH", "", "w2"}};
  std::ostringstream out;
  reportIssues(out, tx, nullptr);
  EXPECT_EQ(out.str(),
            "   error                   e1\n"
            "   warn   LIN.LINE_NO      w1\n"
            "   warn   VEH              w2\n"
            "   info   ENV              i1\n");
}

}  // namespace
}  // namespace report
