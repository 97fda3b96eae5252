#include "ems/transaction.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "crypto/crypto.h"
#include "base/path.h"
#include "ems/ems_sets.h"
#include "storetest/mod_time.h"
#include "ems/scanner.h"
#include "ems/snapshot.h"
#include "testing/fake_filesystem.h"

namespace ems {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using emstest::freshDir;

// Scans dir twice on a fake clock and gives the set with that stem.
Set settled(const std::string& dir, const std::string& stem) {
  Scanner s = NewScanner(dir);
  Time t = Time::FromUnixNano(1'750'000'000'000'000'000);
  s.Now = [&t] { return t; };
  EXPECT_TRUE(s.Scan().has_value());
  t = t.Add(3s);
  auto sets = s.Scan();
  EXPECT_TRUE(sets.has_value());
  for (auto& set : *sets)
    if (set.Stem == stem) return set;
  ADD_FAILURE() << "no set " << stem;
  return {};
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The journal key computed from the definition, apart from the reader:
// per file, in kind then path order: kind, NUL, decimal size, NUL, bytes.
std::string independentHash(std::vector<std::pair<std::string, std::string>> kindPaths) {
  std::sort(kindPaths.begin(), kindPaths.end());
  std::string feed;
  for (const auto& [kind, path] : kindPaths) {
    std::string bytes = readAll(path);
    feed += kind + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
  }
  return base::HexEncode(crypto::Sha256Sum(feed));
}

TEST(Read, ContentHashIsTheJournalKey) {
  std::string dir = freshDir("hash");
  emstest::writeEstimate(dir, "12345", {"VEH"});
  emstest::writeStub(dir + "/12345V.VEH");
  emstest::writeStub(dir + "/12345V.DBT");
  emstest::writeStub(dir + "/12345.DBT");
  Set set = settled(dir, "12345");
  ASSERT_TRUE(set.Ready()) << set.Describe();
  auto tx = Read(set, true);
  ASSERT_TRUE(tx.has_value()) << tx.error().Message();

  std::vector<std::pair<std::string, std::string>> kp;
  for (const auto& f : set.Files) kp.emplace_back(f.Kind, f.Path);
  EXPECT_EQ(tx->ContentHash, independentHash(kp));
  EXPECT_EQ(tx->ContentHash.size(), 64u);
  EXPECT_EQ(tx->Files.size(), 13u);  // memo files are hashed, never read as tables
  EXPECT_FALSE(tx->Files.contains("DBT"));

  // The listing order does not matter; any changed byte does, memo files too.
  Set reversed = set;
  std::reverse(reversed.Files.begin(), reversed.Files.end());
  EXPECT_EQ(Read(reversed, true).value().ContentHash, tx->ContentHash);
  {
    std::fstream f(dir + "/12345.DBT", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.put('!');
  }
  auto touched = Read(settled(dir, "12345"), true);
  ASSERT_TRUE(touched.has_value()) << touched.error().Message();
  EXPECT_NE(touched->ContentHash, tx->ContentHash);

  Set before = settled(dir, "12345");
  fs::remove(dir + "/12345.DBT");
  auto gone = Read(before, true);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Message().starts_with("transaction 12345: hashing " + base::filepath::Join(dir, "12345.DBT") + ": open "))
      << gone.error().Message();
}

TEST(Read, GateAndFailures) {
  std::string dir = freshDir("gate");
  emstest::writeEstimate(dir, "12345");
  Scanner once = NewScanner(dir);
  auto first = once.Scan();
  ASSERT_TRUE(first.has_value());
  const Set& unstable = (*first)[0];
  EXPECT_EQ(Read(unstable, true).error().Message(),
            "transaction 12345 is unstable, not ready: [files changed since the previous scan]");
  EXPECT_TRUE(Read(unstable, false).has_value());

  Set bare;
  bare.Stem = "9";
  EXPECT_EQ(Read(bare, false).error().Message(), "transaction 9 has no envelope");

  std::ofstream(dir + "/12345.PFT", std::ios::trunc) << "not a table";
  auto err = Read((*once.Scan())[0], false);
  ASSERT_FALSE(err.has_value());
  EXPECT_TRUE(err.error().Message().starts_with("transaction 12345: dbf " + base::filepath::Join(dir, "12345.PFT") + ": read header"))
      << err.error().Message();
}

TEST(Read, RecordsMemosAndAliases) {
  std::string dir = freshDir("records");
  emstest::writeEstimate(dir, "7", {"AD1", "LIN", "VEH"});
  // AD1 declares a memo file that is missing.
  emstest::writeTable(dir + "/7A.AD1", {"INSD_LN", "INS_MEMO"}, {{"Smith", "call first"}}, {}, false);
  fs::remove(dir + "/7A.DBT");
  emstest::writeTable(dir + "/7.LIN", {"LINE_NO", "PART_DESCJ", "LN_MEMO"},
                      {{"1", "bumper", "first"}, {"2", "hood", ""}},
                      {{"LINE_NO", 'N', 3, 0}, {"PART_DESCJ", 'C', 20, 0}, {"LN_MEMO", 'M', 10, 0}});
  emstest::writeTable(dir + "/7V.VEH", {"V_MODEL_YR", "V_MAKEDESC", "V_MODEL"}, {{"05", "CHEVROLET", "silverado 1500 LT"}});
  Set set = settled(dir, "7");
  auto tx = Read(set, true);
  ASSERT_TRUE(tx.has_value()) << tx.error().Message();

  const auto& ad1 = tx->Files.at("AD1");
  ASSERT_TRUE(ad1.MemoErr.has_value());
  EXPECT_TRUE(tx->Get("AD1", "INS_MEMO")->IsNone());
  auto memoWarn = std::find_if(tx->Issues.begin(), tx->Issues.end(), [](const Issue& i) { return i.Kind == "AD1"; });
  ASSERT_NE(memoWarn, tx->Issues.end());
  EXPECT_EQ(memoWarn->Severity, "warn");
  EXPECT_TRUE(memoWarn->Message.starts_with("memo text unavailable: ")) << memoWarn->Message;

  const auto& lines = tx->Records("LIN");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Values.at("PART_DES_J").AsText(), "bumper");
  EXPECT_EQ(lines[0].Values.at("PART_DESCJ").AsText(), "bumper");
  EXPECT_EQ(lines[0].Values.at("LN_MEMO"), Value::OfMemo("first"));
  EXPECT_TRUE(lines[1].Values.at("LN_MEMO").IsNone());
  EXPECT_EQ(lines[1].Values.at("LINE_NO").AsInt(), 2);
  EXPECT_EQ(tx->GetString("LIN", "LINE_NO"), "1");
  EXPECT_EQ(tx->GetString("LIN", "NO_SUCH"), "");
  EXPECT_EQ(tx->GetString("PFH", "X"), "x");
  EXPECT_EQ(tx->GetString("VEN", "X"), "");
  EXPECT_EQ(tx->Vehicle(), "2005 Chevrolet Silverado 1500 Lt");
  EXPECT_TRUE(tx->Records("VEN").empty());
}

std::string issuesOf(const Transaction& tx) {
  std::string all;
  for (const Issue& i : tx.Issues)
    if (i.Severity != "info" && !i.Message.starts_with("no INCL_*")) all += i.String() + "\n";
  return all;
}

// Field names match ignoring letter case, and of two fields of one name
// the first is the one read, everywhere: the envelope, the records, the
// checks.
TEST(Read, FieldNamesIgnoreCaseAndTheFirstOfANameIsRead) {
  std::string dir = freshDir("names");
  emstest::writeEstimate(dir, "12345", {"LIN"});
  emstest::writeTable(dir + "/12345.LIN", {}, {{"1", "10.00", "bumper"}, {"1", "20.00", "hood"}},
                      {{"line_no", 'N', 3, 0}, {"act_price", 'N', 9, 2}, {"Line_Desc", 'C', 20, 0}});
  auto env = emstest::estimateEnvelope();
  env.erase("UNQFILE_ID");
  std::vector<std::string> names, values;
  for (const auto& [k, v] : env) names.push_back(k), values.push_back(v);
  std::vector<dbfgen::Field> fields;
  for (const auto& n : names) fields.push_back(emstest::guessField(n));
  fields.push_back({"UNQFILE_ID", 'C', 20, 0});
  fields.push_back({"UNQFILE_ID", 'C', 20, 0});
  values.push_back("FIRST-ID");
  values.push_back("SECOND-ID");
  emstest::writeTable(dir + "/12345.ENV", {}, {values}, fields);

  auto tx = Read(settled(dir, "12345"), true);
  ASSERT_TRUE(tx.has_value()) << tx.error().Message();
  EXPECT_EQ(tx->UniqueFileID, "FIRST-ID");
  EXPECT_EQ(tx->GetString("ENV", "UNQFILE_ID"), "FIRST-ID");
  const auto& lines = tx->Records("LIN");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].Values.at("LINE_DESC").AsText(), "hood");
  EXPECT_EQ(lines[1].Values.at("ACT_PRICE").String(), "20");
  EXPECT_EQ(tx->Files.at("LIN").Fields[0].Name, "LINE_NO");
  EXPECT_EQ(tx->Files.at("ENV").Fields.size(), fields.size() - 1);
  EXPECT_EQ(issuesOf(*tx),
            "[warn] ENV.UNQFILE_ID: 12345.ENV: field UNQFILE_ID is described twice (descriptors 6 and 7); the first "
            "is read, the second is not\n"
            "[warn] LIN.LINE_NO: line number 1 appears 2 times\n");
}

// What the reader could not take whole is said, naming the table and the
// numbers; two tables of one kind are an error, and only the first is read.
TEST(Read, WhatATableLacksIsAFinding) {
  std::string dir = freshDir("lacks");
  emstest::writeEstimate(dir, "12345", {"LIN", "AD1"});
  emstest::writeTable(dir + "/12345.AD1", {"OWNR_LN"}, {{"Owner From Plain"}});
  emstest::writeTable(dir + "/12345A.AD1", {"OWNR_LN"}, {{"Owner From Lettered"}});
  const std::string lin = dir + "/12345.LIN";
  emstest::writeTable(lin, {}, {{"1", "1.00"}, {"2", "2.00"}, {"3", "3.00"}, {"4", "4.00"}, {"5", "5.00"}},
                      {{"LINE_NO", 'N', 3, 0}, {"ACT_PRICE", 'N', 9, 2}});
  std::string bytes = readAll(lin);
  bytes.resize(97 + 13 * 3 + 6);  // 3.5 of its 5 records
  std::ofstream(lin, std::ios::binary | std::ios::trunc) << bytes;

  Set set = settled(dir, "12345");
  EXPECT_EQ(set.State, "held");
  EXPECT_EQ(Read(set, true).error().Message(),
            "transaction 12345 is held, not ready: [12345.AD1 and 12345A.AD1 are both the AD1 table of this set; it "
            "is held until only one of each kind is left]");
  auto tx = Read(set, false);
  ASSERT_TRUE(tx.has_value()) << tx.error().Message();
  EXPECT_EQ(tx->GetString("AD1", "OWNR_LN"), "Owner From Plain");
  EXPECT_EQ(tx->Records("LIN").size(), 3u);
  EXPECT_TRUE(tx->HasErrors());
  EXPECT_EQ(issuesOf(*tx),
            "[error] LIN: 12345.LIN: the header counts 5 records of 13 bytes after 97 header bytes, but the file's "
            "142 bytes hold 3; the file ends inside record 3, 6 of whose 13 bytes are there\n"
            "[error] AD1: 12345A.AD1 is a second AD1 table beside 12345.AD1; only 12345.AD1 is read\n");

  // A header that counts fewer records than stand in the file: all are read.
  emstest::writeTable(lin, {}, {{"1", "1.00"}, {"2", "2.00"}, {"3", "3.00"}},
                      {{"LINE_NO", 'N', 3, 0}, {"ACT_PRICE", 'N', 9, 2}});
  bytes = readAll(lin);
  bytes[4] = 2;
  std::ofstream(lin, std::ios::binary | std::ios::trunc) << bytes;
  fs::remove(dir + "/12345A.AD1");
  auto fewer = Read(settled(dir, "12345"), true);
  ASSERT_TRUE(fewer.has_value()) << fewer.error().Message();
  ASSERT_EQ(fewer->Records("LIN").size(), 3u);
  EXPECT_EQ(fewer->Records("LIN")[2].Values.at("ACT_PRICE").String(), "3");
  EXPECT_EQ(issuesOf(*fewer),
            "[warn] LIN: 12345.LIN: the header counts 2 records, but 3 stand in the file before its end; all 3 are "
            "read\n");
}

TEST(Read, SupplementNumbersAndSummary) {
  const std::pair<const char*, int64_t> cases[] = {{"02", 2}, {"000", 0}, {"", -1}, {"  ", -1}, {"AB", -1},
                                                   {"7", 7},  {"-3", -3}, {"+4", 4}, {"1x", -1}};
  for (const auto& [in, want] : cases) EXPECT_EQ(parseSupplement(in), want) << in;

  Transaction tx;
  tx.Stem = "12345";
  tx.Type.Letter = "S";
  tx.Vendor = "M";
  tx.Supplement = 2;
  tx.ContentHash = std::string(64, 'a');
  EXPECT_EQ(tx.Describe(), "12345      Supplement           supp2  vendor=M  lines=0   files=0   aaaaaaaaaaaa");
  tx.Supplement = -1;
  EXPECT_TRUE(tx.Describe().find(" orig   vendor=") != std::string::npos);
  EXPECT_EQ(tx.Vehicle(), "");

  EXPECT_EQ((Issue{"warn", "LIN", "LINE_NO", "m"}.String()), "[warn] LIN.LINE_NO: m");
  EXPECT_EQ((Issue{"info", "TTL", "", "m"}.String()), "[info] TTL: m");
  EXPECT_EQ((Issue{"warn", "", "", "m"}.String()), "[warn] m");
}


// Supplement SUPP of estimate R2: one line whose description is part; the
// envelope's supplement field keeps its width whatever the number.
void writeSupplement(const std::string& dir, const std::string& supp, const std::vector<std::string>& parts) {
  auto env = emstest::estimateEnvelope();
  env["SUPP_NO"] = supp;
  emstest::writeEstimate(dir, "R2", {"LIN"}, env);
  std::vector<std::vector<std::string>> rows;
  for (const auto& p : parts) rows.push_back({std::to_string(rows.size() + 1), p});
  emstest::writeTable(dir + "/R2.LIN", {"LINE_NO", "PART_DES"}, rows);
}

// The files were written a while before the scan, as a set the scanner
// finds settled always was: whatever is written after the scan carries a
// later time even where the system's clock is coarse.
void backdate(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::seconds(30));
}

// What an estimating system does to a set after the scan judged it ready.
struct Rewrite {
  const char* name;
  std::function<void(const std::string& dir)> apply;
};

const Rewrite kRewrites[] = {
    {"the next supplement with one more line",
     [](const std::string& dir) { writeSupplement(dir, "1", {"bumper", "hood"}); }},
    {"the next supplement with every size kept",
     [](const std::string& dir) { writeSupplement(dir, "1", {"fender"}); }},
    {"the same supplement written again in place, every size and time kept",
     [](const std::string& dir) {
       ASSERT_TRUE(storetest::RewriteKeepingTimes(emstest::filesOf(dir), [&] { writeSupplement(dir, "0", {"fender"}); }));
     }},
    {"a table replaced by a copy of the same size and time",
     [](const std::string& dir) {
       const std::string lin = dir + "/R2.LIN", copy = dir + "/R2.LIN.new";
       const auto when = fs::last_write_time(lin);
       fs::copy_file(lin, copy);
       fs::last_write_time(copy, when);
       fs::rename(copy, lin);
     }},
};

// A set rewritten between its scan and its read is not read at all: no
// mixture of the envelope the scan saw with the tables of another export,
// and no content hash over bytes that no scan judged.
TEST(Read, ASetRewrittenAfterItsScanIsNotRead) {
  for (const Rewrite& rw : kRewrites) {
    SCOPED_TRACE(rw.name);
    std::string dir = freshDir("rewritten");
    writeSupplement(dir, "0", {"bumper"});
    backdate(dir);
    Set set = settled(dir, "R2");
    ASSERT_TRUE(set.Ready()) << set.Describe();
    rw.apply(dir);

    auto tx = Read(set, true);
    ASSERT_FALSE(tx.has_value()) << "read supplement " << tx->Supplement << " with hash " << tx->ContentHash;
    EXPECT_TRUE(tx.error().Is(ErrChanged)) << tx.error().Message();
    EXPECT_TRUE(tx.error().Message().starts_with("transaction R2: R2.")) << tx.error().Message();
    EXPECT_TRUE(tx.error().Message().ends_with(": changed since the scan")) << tx.error().Message();

    // The next scans see the set settle again and read the export as it is now.
    Set again = settled(dir, "R2");
    auto now = Read(again, true);
    ASSERT_TRUE(now.has_value()) << now.error().Message();
    EXPECT_EQ(now->Supplement, std::string(rw.name).starts_with("the next") ? 1 : 0);
  }
}

// The real file system, which after the open numbered at (from 1) lets
// the test change the folder; counts the opens.
struct RewritingFiles {
  platform::FakeFileSystem fs;
  int opens = 0;
  RewritingFiles(int at = 0, std::function<void()> rewrite = nullptr) {
    fs.AfterOpen([this, at, rewrite](const std::string&) {
      if (++opens == at && rewrite) rewrite();
    });
  }
};

// An export written while the read is under way, at its first table or
// after its last file, is noticed either way.
TEST(Read, ASetRewrittenWhileItIsReadIsDropped) {
  std::string dir = freshDir("overlap");
  writeSupplement(dir, "0", {"bumper"});
  backdate(dir);
  Set set = settled(dir, "R2");
  RewritingFiles count;
  ASSERT_TRUE(Read(set, true, nullptr, count.fs).has_value());
  const int last = count.opens;
  for (int at : {2, last}) {
    SCOPED_TRACE(at);
    writeSupplement(dir, "0", {"bumper"});
    backdate(dir);
    Set fresh = settled(dir, "R2");
    RewritingFiles files(at, [&] { writeSupplement(dir, "1", {"fender"}); });
    auto tx = Read(fresh, true, nullptr, files.fs);
    ASSERT_FALSE(tx.has_value()) << "read supplement " << tx->Supplement;
    EXPECT_TRUE(tx.error().Is(ErrChanged)) << tx.error().Message();
  }
}

}  // namespace
}  // namespace ems
