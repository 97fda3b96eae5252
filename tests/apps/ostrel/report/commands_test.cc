// The fixture and report commands, run through the entry point on real
// folders.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fakebackend/fake_backend.h"
#include "apps/ostrel/run_command.h"

#include "base/path.h"
#include "cli.h"
#include "apps/ostrel/report/refusal.h"
#include "storetest/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

using clitest::Outcome;
using clitest::run;
using base::filepath::Join;
using reporttest::reportRefusal;

// Reads the whole file as bytes, so the binary headers and memo blocks checked below keep every
// byte; a file that cannot be opened yields an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Each search restarts one past the last hit, so overlapping hits count: "aa" occurs twice in
  // "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Counts only the direct entries of dir, subfolders included; std::filesystem::directory_iterator
// throws if dir does not exist.
size_t entries(const std::string& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

// The fixture command with no options writes the full set and lists each table it wrote, one path
// per line, then a blank line and the count.
TEST(Fixture, WritesTheDefaultSetAndListsIt) {
  storetest::TempDir tmp;
  std::string dir = tmp / "ems";
  Outcome r = run({"fixture", dir});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string want;
  for (const char* n : {"TST0001.ENV", "TST0001A.AD1", "TST0001B.AD2", "TST0001V.VEH", "TST0001.LIN", "TST0001.PFH",
                        "TST0001.PFL", "TST0001.PFP", "TST0001.PFM", "TST0001.PFT", "TST0001.PFO", "TST0001.STL",
                        "TST0001.TTL", "TST0001.VEN"})
    want += Join(dir, n) + "\n";
  // The listing names the 14 tables only; the three memo files written beside them are not listed.
  EXPECT_EQ(r.out, want + "\n14 file(s) written to " + dir + "\n");
  // 17 = the 14 listed tables + the 3 .DBT memo files checked just below.
  EXPECT_EQ(entries(dir), 17u);
  for (const char* memo : {"TST0001A.DBT", "TST0001B.DBT", "TST0001V.DBT"}) EXPECT_TRUE(fs::exists(dir + "/" + memo));

  // The set the command writes is one the scan and read commands pass.
  Outcome scan = run({"scan", "-settle", "-quiet", "0s", dir});
  // A fixture set has to pass the scan and read commands, so a change to the generator that breaks
  // the reader fails here and not only in the reader's own tests.
  EXPECT_EQ(scan.code, 0) << scan.err;
  EXPECT_NE(scan.out.find("1 set(s), 1 ready"), std::string::npos) << scan.out;
  Outcome read = run({"read", "-quiet", "0s", dir});
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_NE(read.out.find("1 read, 0 failed, 0 skipped"), std::string::npos) << read.out;
  EXPECT_EQ(read.out.find("ERROR"), std::string::npos) << read.out;
  EXPECT_EQ(read.out.find("has errors"), std::string::npos) << read.out;
}

// Each case runs in its own empty folder; the folder count then proves the listed files are the
// only ones written, memo files included.
TEST(Fixture, OptionsShapeTheSet) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> files;  // beside the listing, what lies in the folder
    std::string tail;
  } cases[] = {
      {{"-type", "p"}, {"TST0001.ENV", "TST0001.LIN"}, "\n2 file(s) written to DIR\n"},
      {{"-type", "Z", "-stem", "ab1"}, {"AB1.ENV"}, "\n1 file(s) written to DIR\n"},
      {{"-omit", " lin, stl ,", "-no-memo"},
       {"TST0001.ENV", "TST0001A.AD1", "TST0001B.AD2", "TST0001V.VEH", "TST0001.PFH", "TST0001.PFL", "TST0001.PFP",
        "TST0001.PFM", "TST0001.PFT", "TST0001.PFO", "TST0001.TTL", "TST0001.VEN"},
       "\n12 file(s) written to DIR\n"
       "omitted [LIN STL]; the envelope still vouches for them, so the set reads as incomplete.\n"},
  };
  for (const auto& c : cases) {
    // Traces the value of the first option, which differs in every case.
    SCOPED_TRACE(c.options[1]);
    storetest::TempDir tmp;
    std::vector<std::string> args = {"fixture"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(tmp.path());
    Outcome r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string tail = c.tail;
    // Each tail holds DIR once, and only the first occurrence is replaced.
    tail.replace(tail.find("DIR"), 3, tmp.path());
    EXPECT_TRUE(r.out.ends_with(tail)) << r.out;
    // In the -no-memo case this count equals the 12 listed tables, so no .DBT file was written;
    // the stem "ab1" is checked as "AB1.ENV", so it is upper-cased.
    EXPECT_EQ(entries(tmp.path()), c.files.size());
    for (const auto& f : c.files) EXPECT_TRUE(fs::exists(tmp / f)) << f;
  }
}

// -memo3 and the default layout differ both in the first header byte of a table and in what the
// memo file holds at byte 512: the text itself under -memo3, four bytes of header before it
// otherwise.
TEST(Fixture, MemoLayoutOption) {
  storetest::TempDir tmp;
  ASSERT_EQ(run({"fixture", "-memo3", tmp / "iii"}).code, 0);
  ASSERT_EQ(run({"fixture", tmp / "iv"}).code, 0);
  EXPECT_EQ(slurp(tmp / "iii/TST0001A.AD1")[0], '\x83');
  EXPECT_EQ(slurp(tmp / "iv/TST0001A.AD1")[0], '\x8B');
  std::string memo = slurp(tmp / "iii/TST0001A.DBT");
  EXPECT_EQ(memo.substr(512, 13), "Memo text for");
  EXPECT_EQ(slurp(tmp / "iv/TST0001A.DBT").substr(512, 4), std::string("\xFF\xFF\x08\x00", 4));
}

// Every case names the same tmp/out, and after each the folder must still be missing and standard
// output empty, so no failure writes anything.
TEST(Fixture, Failures) {
  storetest::TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"fixture", "-stem", "abcdefgh", tmp / "out"}, 1,
       "ostrel fixture: stem \"ABCDEFGH\" exceeds the 7 characters EMS 2.6 allows\n"},
      {{"fixture", "-stem", "../x", tmp / "out"}, 1,
       "ostrel fixture: stem \"../X\" may hold only letters, digits, \"_\" and \"-\"\n"},
      {{"fixture", "-dict", tmp / "none.json", tmp / "out"}, 1,
       "ostrel fixture: dictionary: open " + tmp / "none.json" + ": no such file or directory\n"},
      {{"fixture"}, 1, "ostrel fixture: need exactly one output directory\n"},
      {{"fixture", "-lines", "x", tmp / "out"}, 2, ""},
  };
  // Exit code 2 marks a flag value that does not parse; its message is not compared, which the
  // empty err in that case signals.
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[1];
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(tmp / "out"));
  }
}

// The dictionary file sits two folders above the working folder, and the relative output folders
// resolve against that working folder.
TEST(Fixture, UsesTheOnDiskDictionaryAboveTheWorkingFolder) {
  storetest::TempDir tmp;
  fs::create_directories(tmp / "kb/data");
  std::ofstream(tmp / "kb/data/ems26_dictionary.json")
      << R"({"standard": "tiny", "files": {"ENV": {"ext": "ENV", "fields": [{"cieca": "ONLY", "type": "Character", "size": 4}]}}})";
  fs::create_directories(tmp / "work/below");
  fs::path old = fs::current_path();
  // The working folder is process-wide; it is restored before any ASSERT can return early and
  // leave later tests running in the temporary folder.
  fs::current_path(tmp / "work/below");
  Outcome z = run({"fixture", "-type", "Z", "out"});
  Outcome e = run({"fixture", "out2"});
  fs::current_path(old);
  ASSERT_EQ(z.code, 0) << z.err;
  std::string env = slurp(tmp / "work/below/out/TST0001.ENV");
  // ENV carrying ONLY and not INCL_ADMIN shows the tiny on-disk dictionary was used instead of the
  // embedded one.
  EXPECT_NE(env.find("ONLY"), std::string::npos);
  EXPECT_EQ(env.find("INCL_ADMIN"), std::string::npos);
  // The same dictionary lacks the sections a full set needs; what was
  // written before the failure is still listed.
  EXPECT_EQ(e.code, 1);
  // The path is listed as given, relative, and the ENV written before the AD1 failure stays listed
  // on standard output while the error goes to standard error.
  EXPECT_EQ(e.out, Join("out2", "TST0001.ENV") + "\n");
  EXPECT_EQ(e.err, "ostrel fixture: dictionary has no section for AD1\n");
}

// With no -redact flag the report runs masked; each of the 14 tables is reported as matching the
// layout.
TEST(Report, FixtureFolderMatchesTheStandardMaskedByDefault) {
  storetest::TempDir tmp;
  ASSERT_EQ(run({"fixture", tmp.path()}).code, 0);
  Outcome r = run({"report", "-quiet", "0s", tmp.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("ostrel report\n")) << r.out;
  EXPECT_EQ(countOf(r.out, "[matches the EMS layout in use]"), 14u) << r.out;
  EXPECT_NE(r.out.find("redaction  ON."), std::string::npos);
  EXPECT_EQ(r.out.find("1HGCM82633A004352"), std::string::npos);
  EXPECT_NE(r.out.find("\n   sample .ENV (1 of 1 record(s)"), std::string::npos);
  // Still 17 entries, as right after the fixture, so reporting adds nothing to the folder it
  // reads.
  EXPECT_EQ(entries(tmp.path()), 17u);  // nothing added to the folder
}

TEST(Report, EmptyFolderGivesTheShortForm) {
  storetest::TempDir tmp;
  Outcome r = run({"report", "-quiet", "0s", tmp.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  // An empty folder gives the short form: the "not found" line and the closing line, but no schema
  // section.
  EXPECT_NE(r.out.find("\nNo EMS transaction sets found in " + tmp.path() + ".\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("to a quiet week.\n"));
  EXPECT_EQ(r.out.find("2. Schema"), std::string::npos);
}

TEST(Report, OutputFiles) {
  storetest::TempDir tmp;
  std::string ems = tmp / "ems";
  fs::create_directories(Join(ems, "sub"));

  // Giving both flags is refused before the -out-dir folder is created.
  Outcome both = run({"report", "-out", tmp / "a.txt", "-out-dir", tmp / "d", ems});
  EXPECT_EQ(both.code, 1);
  EXPECT_EQ(both.err, "ostrel report: give -out or -out-dir, not both\n");
  EXPECT_FALSE(fs::exists(tmp / "d"));

  // Both the direct path and the one through sub/.. land in ems itself and must be refused; the
  // entry count afterwards shows neither wrote a file.
  for (std::string out : {Join(ems, "r.txt"), ems + base::filepath::kSeparator + "sub" + base::filepath::kSeparator +
                                                  ".." + base::filepath::kSeparator + "r.txt"}) {
    Outcome r = run({"report", "-quiet", "0s", "-out", out, ems});
    EXPECT_EQ(r.code, 1) << out;
    EXPECT_EQ(r.err, reportRefusal(ems));
  }
  EXPECT_EQ(entries(ems), 1u);  // only "sub"

  const std::string inSub = Join(ems, "sub", "r.txt");
  // A file inside a subfolder of ems is allowed; with -out the report goes only to the file, and
  // the status and the unmasked warning go to standard error.
  Outcome sub = run({"report", "-quiet", "0s", "-redact=false", "-out", inSub, ems});
  ASSERT_EQ(sub.code, 0) << sub.err;
  EXPECT_EQ(sub.out, "");
  EXPECT_EQ(sub.err, "report written to " + inSub + "\n"
                     "WARNING: -redact=false, so this file contains real customer data. Handle accordingly.\n");
  EXPECT_NE(slurp(inSub).find("redaction  OFF"), std::string::npos);

  const std::string fresh = Join(tmp.path(), "reports", "new");
  // -out-dir creates the missing nested folders and writes one file whose name starts with
  // "report-" and ends with ".txt"; 26 characters leave 15 between those two parts.
  Outcome dir = run({"report", "-quiet", "0s", "-out-dir", fresh, ems});
  ASSERT_EQ(dir.code, 0) << dir.err;
  ASSERT_EQ(entries(fresh), 1u);
  std::string name = fs::directory_iterator(fresh)->path().filename().string();
  EXPECT_TRUE(name.starts_with("report-") && name.ends_with(".txt") && name.size() == 26) << name;
  EXPECT_EQ(dir.err, "report written to " + Join(fresh, name) + "\n");
  EXPECT_TRUE(slurp(Join(fresh, name)).starts_with("ostrel report\n"));
}

TEST(Report, Uploads) {
  storetest::TempDir tmp;
  // A plain http address is refused before anything is written.
  Outcome plain = run({"report", "-quiet", "0s", "-out", tmp / "r.txt", "-upload-url", "http://127.0.0.1:1/r", tmp / "."});
  EXPECT_EQ(plain.code, 1);
  EXPECT_NE(plain.err.find("ostrel report: "), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "r.txt"));

  // A failed upload fails the command after the report was printed.
  fs::create_directory(tmp / "ems");
  // Nothing listens on port 1 of the loopback address, so the upload fails; the report is already
  // printed, yet the exit code is 1.
  Outcome failed = run({"report", "-quiet", "0s", "-upload-url", "https://127.0.0.1:1/r", tmp / "ems"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_TRUE(failed.out.starts_with("ostrel report\n"));
  EXPECT_NE(failed.err.find("    upload FAILED: "), std::string::npos) << failed.err;

  // A delivered upload lands under the prefixed name of the report file.
  fakebackend::FakeBackend fake;
  // The prefix "Shop 7" turns up as the path segment "Shop-7", and -upload-append-name adds the
  // file name written under -out-dir.
  Outcome sent = run({"report", "-quiet", "0s", "-out-dir", tmp / "out", "-upload-url", fake.BaseUrl() + "/drop",
                      "-upload-insecure", "-upload-append-name", "-upload-prefix", "Shop 7", tmp / "ems"});
  ASSERT_EQ(sent.code, 0) << sent.err;
  ASSERT_EQ(fake.Requests().size(), 1u);
  std::string name = fs::directory_iterator(tmp / "out")->path().filename().string();
  EXPECT_EQ(fake.Requests()[0].method, "PUT");
  EXPECT_EQ(fake.Requests()[0].path, "/drop/Shop-7/" + name);

  // To standard output the report is exactly what was uploaded; the outcome
  // goes to standard error.
  Outcome piped = run({"report", "-quiet", "0s", "-upload-url", fake.BaseUrl() + "/drop", "-upload-insecure",
                       "-upload-append-name", tmp / "ems"});
  ASSERT_EQ(piped.code, 0) << piped.err;
  ASSERT_EQ(fake.Requests().size(), 2u);
  // With no -out or -out-dir, the second request's body must equal standard output byte for byte,
  // so the upload status cannot reach standard output.
  EXPECT_EQ(piped.out, fake.Requests()[1].body);
  EXPECT_NE(piped.err.find("    uploaded "), std::string::npos) << piped.err;
}

TEST(Report, ArgumentErrors) {
  storetest::TempDir tmp;
  Outcome none = run({"report"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "ostrel report: need exactly one directory\n");
  Outcome missing = run({"report", tmp / "nope"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("ostrel report: directory not found: " + tmp / "nope")) << missing.err;
  // A flag value that does not parse exits with 2, while the other argument errors exit with 1 and
  // -h exits with 0.
  EXPECT_EQ(run({"report", "-samples", "x", tmp.path()}).code, 2);
  EXPECT_EQ(run({"report", "-h"}).code, 0);
}

}  // namespace
}  // namespace ostrel
