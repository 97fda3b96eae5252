#include "ems/scanner.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/path.h"
#include "ems/ems_sets.h"
#include "storetest/mod_time.h"
#include "testing/fake_filesystem.h"

namespace ems {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using emstest::freshDir;
using emstest::writeEstimate;

// A scanner on a clock that moves only when the test says.
struct ScanRig {
  Time t = Time::FromUnixNano(1'750'000'000'000'000'000);
  Scanner s;

  explicit ScanRig(const std::string& dir) : s(NewScanner(dir)) {
    s.Now = [this] { return t; };
  }
  std::vector<Set> scan(base::Duration after = 0s) {
    t = t.Add(after);
    auto sets = s.Scan();
    EXPECT_TRUE(sets.has_value()) << sets.error().Message();
    return sets ? *sets : std::vector<Set>{};
  }
};

std::string stateLine(const Set& s) {
  std::string out = s.Stem + " " + s.State;
  for (const auto& r : s.Reasons) out += " | " + r;
  return out;
}

TEST(Scanner, CompleteSetSettlesOverTheQuietPeriod) {
  std::string dir = freshDir("settle");
  writeEstimate(dir, "12345");
  ScanRig rig(dir);
  auto first = rig.scan();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(stateLine(first[0]), "12345 unstable | files changed since the previous scan");
  EXPECT_EQ(first[0].Files.size(), 13u);
  EXPECT_EQ(first[0].Warnings.size(), 1u);  // the matrix fallback

  auto second = rig.scan(1500ms);
  EXPECT_EQ(stateLine(second[0]), "12345 unstable | settled 1.5s ago, needs 2s");
  EXPECT_EQ(second[0].FirstSeen, first[0].FirstSeen);
  EXPECT_EQ(second[0].SettledAt, first[0].SettledAt);

  auto third = rig.scan(500ms + 1ns);
  EXPECT_EQ(stateLine(third[0]), "12345 ready");
  EXPECT_TRUE(third[0].Ready());

  // The age is cut to whole milliseconds.
  ScanRig odd(dir);
  odd.scan();
  EXPECT_EQ(stateLine(odd.scan(1234567us)[0]), "12345 unstable | settled 1.234s ago, needs 2s");
}

TEST(Scanner, ATouchedFileRestartsTheQuietPeriod) {
  std::string dir = freshDir("touch");
  writeEstimate(dir, "12345");
  ScanRig rig(dir);
  rig.scan();
  ASSERT_TRUE(rig.scan(3s)[0].Ready());
  fs::path lin = fs::path(dir) / "12345.LIN";
  fs::last_write_time(lin, fs::last_write_time(lin) + 1s);  // same size, new time
  auto touched = rig.scan(3s);
  EXPECT_EQ(stateLine(touched[0]), "12345 unstable | files changed since the previous scan");
  EXPECT_EQ(touched[0].SettledAt, rig.t);
  EXPECT_TRUE(rig.scan(2s)[0].Ready());

  // Written again in place with other bytes, its size and time kept: the
  // change time tells.
  ASSERT_TRUE(storetest::RewriteKeepingTimes({lin.string()}, [&] { emstest::writeTable(lin.string(), {"X"}, {{"y"}}); }));
  auto rewritten = rig.scan(3s);
  EXPECT_EQ(stateLine(rewritten[0]), "12345 unstable | files changed since the previous scan");
  EXPECT_TRUE(rig.scan(2s)[0].Ready());
}

// Two tables of one kind are never read as one estimate: the set is held,
// naming both, until one of them goes.
TEST(Scanner, TwoTablesOfOneKindHoldTheSet) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;  // written beside a complete set 12345
    std::string held;
  } cases[] = {
      {"a lettered AD1 beside the plain one", {"12345A.AD1"},
       "12345 held | 12345.AD1 and 12345A.AD1 are both the AD1 table of this set; it is held until only one of "
       "each kind is left"},
      {"a lower-case LIN and TTL", {"12345.lin", "12345.ttl"},
       "12345 held | 12345.LIN and 12345.lin are both the LIN table of this set; 12345.TTL and 12345.ttl are both "
       "the TTL table of this set; it is held until only one of each kind is left"},
      {"a second export in lower case", {"12345.env", "12345.lin"},
       "12345 held | 12345.ENV and 12345.env are both the ENV table of this set; 12345.LIN and 12345.lin are both "
       "the LIN table of this set; it is held until only one of each kind is left"},
  };
  for (const Case& c : cases) {
    std::string dir = freshDir("twice");
    writeEstimate(dir, "12345");
    for (const std::string& name : c.extra) {
      if (name.ends_with(".env"))
        emstest::writeEnvelope(dir + "/" + name, emstest::estimateEnvelope());
      else
        emstest::writeStub(dir + "/" + name);
    }
    if (emstest::filesOf(dir).size() != 13 + c.extra.size()) {
      std::cout << "skipped " << c.what << ": the folder does not tell names apart by letter case\n";
      continue;
    }
    ScanRig rig(dir);
    EXPECT_EQ(stateLine(rig.scan()[0]), c.held) << c.what;
    EXPECT_EQ(stateLine(rig.scan(5s)[0]), c.held) << c.what;
    for (const std::string& name : c.extra) fs::remove(fs::path(dir) / name);
    rig.scan();
    EXPECT_EQ(stateLine(rig.scan(2s)[0]), "12345 ready") << c.what;
  }
}

// A table that holds fewer records than its header counts is a copy cut
// short (or one still being written): never ready as it stands.
TEST(Scanner, ATableShorterThanItsHeaderHoldsTheSet) {
  std::string dir = freshDir("short");
  writeEstimate(dir, "12345");
  const std::string lin = dir + "/12345.LIN";
  emstest::writeTable(lin, {"LINE_NO"}, {{"1"}, {"2"}, {"3"}});
  std::string bytes;
  {
    std::ifstream in(lin, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  bytes[4] = 50;  // the header counts 50
  {
    std::ofstream out(lin, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ScanRig rig(dir);
  EXPECT_EQ(stateLine(rig.scan()[0]), "12345 unstable | files changed since the previous scan");
  const std::string held = "12345 held | 12345.LIN: the header counts 50 records of 21 bytes after 65 header bytes, "
                           "but the file's 129 bytes hold 3; held until the table is written whole";
  EXPECT_EQ(stateLine(rig.scan(2s)[0]), held);
  EXPECT_EQ(stateLine(rig.scan(1h)[0]), held);
  // Without the open check the header is still looked at.
  rig.s.OpenCheck = false;
  EXPECT_EQ(stateLine(rig.scan(1s)[0]), held);

  emstest::writeTable(lin, {"LINE_NO"}, {{"1"}, {"2"}, {"3"}});
  EXPECT_EQ(stateLine(rig.scan(1s)[0]), "12345 unstable | files changed since the previous scan");
  EXPECT_EQ(stateLine(rig.scan(2s)[0]), "12345 ready");
}

// The quiet period is measured on a clock that only grows; the wall clock
// set back or forward changes nothing but the times shown.
TEST(Scanner, TheQuietPeriodIgnoresWallClockSteps) {
  std::string dir = freshDir("clock");
  writeEstimate(dir, "12345");
  base::Duration mono = 0s;
  ScanRig rig(dir);
  rig.s.Monotonic = [&mono] { return mono; };
  rig.s.Quiet = 30s;
  rig.scan();
  mono += 1s;
  EXPECT_EQ(stateLine(rig.scan(-1h)[0]), "12345 unstable | settled 1s ago, needs 30s");  // set back an hour
  mono += 29s;
  EXPECT_EQ(stateLine(rig.scan(29s)[0]), "12345 ready");

  ScanRig ahead(dir);
  ahead.s.Monotonic = [&mono] { return mono; };
  ahead.s.Quiet = 30s;
  ahead.scan();
  mono += 600ms;
  EXPECT_EQ(stateLine(ahead.scan(1h)[0]), "12345 unstable | settled 600ms ago, needs 30s");  // set forward
}

TEST(Scanner, IncompleteComesBeforeTheChangeTest) {
  std::string dir = freshDir("incomplete");
  writeEstimate(dir, "12345", {"TTL", "PFH"});
  ScanRig rig(dir);
  EXPECT_EQ(stateLine(rig.scan()[0]), "12345 incomplete | missing PFH TTL");
  auto later = rig.scan(5s)[0];
  EXPECT_EQ(stateLine(later), "12345 incomplete | missing PFH TTL");
  EXPECT_EQ(joinKinds(later.Missing), "PFH TTL");
}

TEST(Scanner, ExtraKindsWarnButDoNotStopReadiness) {
  std::string dir = freshDir("extra");
  emstest::writeEnvelope(dir + "/77.ENV", {{"TRANS_TYPE", "E"}, {"INCL_ADMIN", "T"}, {"INCL_EST", "F"}});
  for (const char* k : {"AD1", "AD2", "VEN"}) emstest::writeStub(dir + "/77." + k);
  ScanRig rig(dir);
  rig.scan();
  auto s = rig.scan(2s)[0];
  EXPECT_EQ(stateLine(s), "77 ready");
  EXPECT_EQ(joinKinds(s.Extra), "VEN");
  EXPECT_EQ(s.Warnings, std::vector<std::string>{"VEN present but not vouched for by the envelope"});
}

// A field name ends at its first zero byte: what a writer leaves after it
// in the descriptor must not hide the field, or this supplement without its
// line table would pass for a complete set with no identity.
TEST(Scanner, FieldNamesEndAtTheirFirstZeroByte) {
  std::string dir = freshDir("nulnames");
  const std::vector<std::string> names = {"TRANS_TYPE", "RO_ID", "SUPP_NO", "INCL_EST", "INCL_ADMIN"};
  emstest::writeTable(dir + "/55.ENV", names, {{"S", "RO-777", "2", "T", "T"}},
                      {{"TRANS_TYPE", 'C', 1, 0}, {"RO_ID", 'C', 20, 0}, {"SUPP_NO", 'C', 3, 0},
                       {"INCL_EST", 'L', 1, 0}, {"INCL_ADMIN", 'L', 1, 0}});
  {
    std::fstream f(dir + "/55.ENV", std::ios::in | std::ios::out | std::ios::binary);
    const std::pair<int, std::string> leftovers[] = {
        {1, std::string("RO_ID\0\x8f\x11", 8)}, {2, std::string("SUPP_NO\0\x01", 9)},
        {3, std::string("INCL_EST\0\xff", 10)}};
    for (const auto& [slot, name] : leftovers) {
      f.seekp(32 + 32 * slot);
      f.write(name.data(), static_cast<std::streamsize>(name.size()));
    }
  }
  for (const char* k : {"AD1", "AD2"}) emstest::writeStub(dir + "/55." + k);
  ScanRig rig(dir);
  rig.scan();
  auto s = rig.scan(2s)[0];
  EXPECT_EQ(stateLine(s), "55 incomplete | missing LIN");
  ASSERT_TRUE(s.Envelope.has_value());
  EXPECT_EQ(s.Envelope->RepairOrder, "RO-777");
  EXPECT_EQ(s.Envelope->SupplementNo, "2");
  EXPECT_NE(s.Describe().find("supp=2   ro=RO-777"), std::string::npos) << s.Describe();
}

TEST(Scanner, OwnerLettersAndMemoFiles) {
  std::string dir = freshDir("letters");
  writeEstimate(dir, "12345", {"AD1", "VEH"});
  emstest::writeStub(dir + "/12345A.AD1");
  emstest::writeStub(dir + "/12345V.veh");
  emstest::writeStub(dir + "/12345V.DBT");
  emstest::writeStub(dir + "/12345.DBT");
  // A second set whose stem ends in A, with its own envelope.
  emstest::writeEnvelope(dir + "/12345A.ENV", {{"TRANS_TYPE", "P"}});
  emstest::writeStub(dir + "/12345A.LIN");
  // Things the scanner never takes: another extension, a folder, a link.
  emstest::writeStub(dir + "/12345.TXT");
  fs::create_directories(fs::path(dir) / "12345.LIN.d");
  fs::create_directory(fs::path(dir) / "sub.ENV");
#ifndef _WIN32  // Wine makes no symbolic links
  fs::create_symlink(fs::path(dir) / "12345.LIN", fs::path(dir) / "LINK.ENV");
#endif

  ScanRig rig(dir);
  rig.scan();
  auto sets = rig.scan(2s);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(stateLine(sets[0]), "12345 ready");
  std::vector<std::string> names;
  for (const auto& f : sets[0].Files) names.push_back(fs::path(f.Path).filename().string() + ":" + f.Kind + ":" + f.MemoFor);
  EXPECT_EQ(names.size(), 15u);
  EXPECT_NE(std::find(names.begin(), names.end(), "12345A.AD1:AD1:"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "12345V.DBT:DBT:VEH"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "12345.DBT:DBT:"), names.end());
  EXPECT_TRUE(sets[0].Extra.empty());  // DBT is never extra
  ASSERT_NE(sets[0].File("VEH"), nullptr);
  EXPECT_TRUE(sets[0].File("VEH")->Path.ends_with("12345V.veh"));
  EXPECT_EQ(sets[0].File("DBT")->Path, base::filepath::Join(dir, "12345.DBT"));

  EXPECT_EQ(stateLine(sets[1]), "12345A ready");
  EXPECT_EQ(sets[1].Files.size(), 2u);
}

// A link in the export folder is not followed, and the set says so rather
// than lose the file without a word.
TEST(Scanner, ALinkIsLeftOutWithAWord) {
  std::string dir = freshDir("linked");
  std::string elsewhere = freshDir("linked-target");
  writeEstimate(dir, "12345");
  fs::rename(dir + "/12345.LIN", elsewhere + "/12345.LIN");
  std::error_code ec;
  fs::create_symlink(elsewhere + "/12345.LIN", dir + "/12345.LIN", ec);
  if (ec) GTEST_SKIP() << "cannot make a link here: " << ec.message();
  ScanRig rig(dir);
  auto s = rig.scan()[0];
  EXPECT_EQ(stateLine(s), "12345 incomplete | missing LIN");
  ASSERT_FALSE(s.Warnings.empty());
  EXPECT_EQ(s.Warnings.back(), "12345.LIN is a link, and links are not followed; it is not read as part of this set");
}

TEST(Scanner, LetterStaysWhenOnlyTheLetteredNameHasAnEnvelope) {
  std::string dir = freshDir("lettered");
  emstest::writeEnvelope(dir + "/5A.ENV", {{"TRANS_TYPE", "A"}});
  emstest::writeStub(dir + "/5A.AD1");
  emstest::writeStub(dir + "/5AB.AD2");
  ScanRig rig(dir);
  auto sets = rig.scan();
  ASSERT_EQ(sets.size(), 1u);
  // 5A.AD1 keeps its letter (no 5.ENV); 5AB.AD2 loses its B, since 5A has one.
  EXPECT_EQ(sets[0].Stem, "5A");
  EXPECT_EQ(sets[0].Files.size(), 3u);
  EXPECT_TRUE(sets[0].Missing.empty());
}

TEST(Scanner, OpenCheckAndEnvelopeStates) {
  std::string dir = freshDir("locked");
  writeEstimate(dir, "12345");
  ScanRig rig(dir);
  platform::FakeFileSystem files;
  files.Hold(base::filepath::Join(dir, "12345.PFM"));
  rig.s.Files = &files;
  rig.scan();
  EXPECT_EQ(stateLine(rig.scan(2s)[0]), "12345 locked | 12345.PFM cannot be opened: open " +
                                            base::filepath::Join(dir, "12345.PFM") + ": device or resource busy");
  rig.s.OpenCheck = false;
  EXPECT_EQ(stateLine(rig.scan(1s)[0]), "12345 ready");

  std::string bad = freshDir("badenv");
  std::ofstream(bad + "/9.ENV") << "half an envelope";
  emstest::writeStub(bad + "/8.LIN");
  ScanRig b(bad);
  auto sets = b.scan();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(stateLine(sets[0]), "8 no-envelope | no .ENV file; cannot tell what this set should contain");
  EXPECT_TRUE(stateLine(sets[1]).starts_with("9 bad-envelope | envelope unreadable, but still being written: envelope "));
  EXPECT_FALSE(sets[1].Envelope.has_value());
  EXPECT_TRUE(stateLine(b.scan(2s)[1]).starts_with("9 bad-envelope | envelope unreadable: envelope "));
}

// An envelope that another program held when the scan came (Windows refuses
// the open with a sharing violation, or access denied) tells nothing of its
// content: once the holder lets go the set settles, although its file's
// size, times and identity never changed.
TEST(Scanner, AnEnvelopeHeldByAnotherProgramIsNotRemembered) {
  struct {
    const char* what;
    int errnum;
  } cases[] = {{"sharing-violation", EBUSY}, {"access-denied", EACCES}};
  for (const auto& c : cases) {
    std::string dir = freshDir(std::string("heldenv-") + c.what);
    writeEstimate(dir, "12345");
    const std::string env = base::filepath::Join(dir, "12345.ENV");
    const std::string refused = "envelope " + env + ": open " + env + ": " + base::ErrnoText(c.errnum);
    ScanRig rig(dir);
    platform::FakeFileSystem held;
    held.FailOn("open", env, c.errnum);
    rig.s.Files = &held;
    EXPECT_EQ(stateLine(rig.scan()[0]), "12345 bad-envelope | envelope unreadable, but still being written: " + refused)
        << c.what;
    EXPECT_EQ(stateLine(rig.scan(3s)[0]), "12345 bad-envelope | envelope unreadable: " + refused) << c.what;
    rig.s.Files = nullptr;  // the holder closed the file, writing nothing
    Set released = rig.scan(1s)[0];
    EXPECT_EQ(stateLine(released), "12345 ready") << c.what;
    EXPECT_TRUE(released.Envelope.has_value()) << c.what;
  }
}

TEST(Scanner, VanishedStemsStartOverAndBadFoldersFail) {
  std::string dir = freshDir("vanish");
  writeEstimate(dir, "1");
  ScanRig rig(dir);
  rig.scan();
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_TRUE(rig.scan(1s).empty());
  writeEstimate(dir, "1");
  EXPECT_EQ(stateLine(rig.scan(5s)[0]), "1 unstable | files changed since the previous scan");

  Scanner missing = NewScanner(dir + "/nope");
  auto err = missing.Scan();
  ASSERT_FALSE(err.has_value());
  EXPECT_TRUE(err.error().Message().starts_with("scan " + dir + "/nope: open "));
  EXPECT_TRUE(base::IsNotExist(err.error()));
}

}  // namespace
}  // namespace ems
