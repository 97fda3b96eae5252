/*
 * Tests that Generate writes an EMS set from the dictionary, covering the file names and their
 * order, memo files, values cut to field width, kinds and INCL flags chosen by transaction type,
 * and supplement stamps on lines. It also covers refusal of bad stems before anything is written,
 * and stopping at a faulty dictionary section while reporting the files already written. The
 * default output scans as a ready set and reads with no error-level issue.
 */
#include "ems/emsgen/emsgen.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "dbf/table.h"
#include "ems/scanner.h"
#include "ems/transaction.h"
#include "storetest/temp_dir.h"

namespace emsgen {
namespace {

namespace fs = std::filesystem;

// Loaded once and kept for the program's life, so every test shares one dictionary.
const emsdict::Dictionary& dict() {
  static const emsdict::Dictionary* d = [] {
    auto r = LoadDictionary("");
    EXPECT_TRUE(r.has_value());
    return new emsdict::Dictionary(std::move(*r));
  }();
  return *d;
}

// Read in binary mode so the byte comparison sees the file exactly as written.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sorted, so comparisons do not depend on directory iteration order.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Field `name` of every live record of the table, as text.
std::vector<std::string> column(const std::string& path, const std::string& name) {
  std::vector<std::string> out;
  auto t = dbf::Open(path);
  EXPECT_TRUE(t.has_value()) << path;
  // On a failed open or walk, the expectation records the failure and the caller gets what was
  // gathered, possibly nothing.
  if (!t) return out;
  auto st = (*t)->Each([&](int64_t, const dbf::Record& r) -> base::Outcome {
    out.push_back(r.Text(name));
    return {};
  });
  EXPECT_TRUE(st.has_value());
  return out;
}

TEST(Generate, DefaultSetIsFourteenTablesWithThreeMemos) {
  storetest::TempDir tmp;
  std::string dir = base::filepath::Join(tmp.path(), "out", "nested");  // missing parents are made
  Output out = Generate(dict(), {.Directory = dir});
  ASSERT_TRUE(out.Status.has_value()) << out.Status.error().Message();

  // Paths lists only the tables, ENV first. AD1, AD2 and VEH carry the letters A, B and V after
  // the stem. Their memo files are written but not listed, so they are added before comparing with
  // the folder.
  std::vector<std::string> want = {"TST0001.ENV",  "TST0001A.AD1", "TST0001B.AD2", "TST0001V.VEH", "TST0001.LIN",
                                   "TST0001.PFH",  "TST0001.PFL",  "TST0001.PFP",  "TST0001.PFM",  "TST0001.PFT",
                                   "TST0001.PFO",  "TST0001.STL",  "TST0001.TTL",  "TST0001.VEN"};
  ASSERT_EQ(out.Paths.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(out.Paths[i], base::filepath::Join(dir, want[i]));
  want.insert(want.end(), {"TST0001A.DBT", "TST0001B.DBT", "TST0001V.DBT"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(dir), want);

  EXPECT_EQ(column(dir + "/TST0001.LIN", "ACT_PRICE"), (std::vector<std::string>{"100.00", "150.00", "200.00"}));
  EXPECT_EQ(column(dir + "/TST0001.LIN", "LINE_IND"), (std::vector<std::string>{"E01", "E01", "E01"}));
  EXPECT_EQ(column(dir + "/TST0001.LIN", "ALT_CO_ID"), (std::vector<std::string>{"SUP01", "SUP02", "SUP01"}));
  EXPECT_EQ(column(dir + "/TST0001.TTL", "G_TTL_AMT"), std::vector<std::string>{"607.50"});
  EXPECT_EQ(column(dir + "/TST0001.VEN", "VND_ID").size(), 2u);
  // Values wider than their field keep their first bytes.
  EXPECT_EQ(column(dir + "/TST0001.ENV", "UNQFILE_ID"), std::vector<std::string>{"TST00010"});
  EXPECT_EQ(column(dir + "/TST0001.ENV", "RO_ID"), std::vector<std::string>{"ROTST000"});

  // Memo text is whole in the memo file, not cut to the pointer's width.
  auto ad1 = dbf::Open(dir + "/TST0001A.AD1");
  ASSERT_TRUE(ad1.has_value());
  // The default memo layout gives version byte 0x8B, the same byte that layout 2 gives in the
  // NoMemo test.
  EXPECT_EQ((*ad1)->Version, 0x8B);
  const dbf::Field* memo = nullptr;
  for (const auto& f : (*ad1)->Fields)
    if (f.Type == 'M' && !memo) memo = &f;
  ASSERT_NE(memo, nullptr);
  auto rec = (*ad1)->ReadRecord(0);
  ASSERT_TRUE(rec.has_value());
  auto text = rec->Memo(memo->Name);
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  // The memo holds the full sentence, longer than the 10-byte pointer field.
  EXPECT_EQ(*text, "Memo text for " + memo->Name + ", record 1.");
}

TEST(Generate, TwoRunsWriteIdenticalBytes) {
  storetest::TempDir tmp;
  // Identical options in two folders must give byte-identical files. Seventeen files means
  // fourteen tables plus three memo files; this stem shows "_" and "-" are accepted.
  Options o{.Directory = tmp / "a", .Stem = "ab_1-x", .Supplement = "2", .Lines = 5, .MemoLayout = 1};
  ASSERT_TRUE(Generate(dict(), o).Status.has_value());
  o.Directory = tmp / "b";
  ASSERT_TRUE(Generate(dict(), o).Status.has_value());
  auto files = names(tmp / "a");
  ASSERT_EQ(files, names(tmp / "b"));
  EXPECT_EQ(files.size(), 17u);
  for (const auto& f : files) EXPECT_EQ(slurp(tmp / "a/" + f), slurp(tmp / "b/" + f)) << f;
}

TEST(Generate, KindsAndFlagsFollowTheType) {
  struct Case {
    std::string type;
    std::vector<std::string> files;
    std::map<std::string, std::string> flags;
  } cases[] = {
      {"P", {"X.ENV", "X.LIN"}, {{"INCL_ADMIN", "F"}, {"INCL_EST", "T"}, {"INCL_TOTAL", "F"}}},
      {"Z", {"X.ENV"}, {{"INCL_ADMIN", "F"}, {"INCL_VEH", "F"}, {"INCL_EST", "F"}, {"INCL_PROFL", "F"},
                        {"INCL_TOTAL", "F"}, {"INCL_VENDR", "F"}}},
      {"AB", {"X.ENV"}, {{"INCL_ADMIN", "F"}}},
      {"A", {"X.ENV", "XA.AD1", "XB.AD2", "XV.VEH"}, {{"INCL_ADMIN", "T"}, {"INCL_VEH", "T"}, {"INCL_EST", "F"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    storetest::TempDir tmp;
    Output out = Generate(dict(), {.Directory = tmp.path(), .Stem = "X", .TransactionType = c.type});
    ASSERT_TRUE(out.Status.has_value());
    std::vector<std::string> got;
    for (const auto& p : out.Paths) got.push_back(fs::path(p).filename().string());
    EXPECT_EQ(got, c.files);
    for (const auto& [flag, want] : c.flags) EXPECT_EQ(column(tmp / "X.ENV", flag), std::vector<std::string>{want}) << flag;
    EXPECT_EQ(column(tmp / "X.ENV", "TRANS_TYPE"), std::vector<std::string>{c.type.substr(0, 1)});  // one byte wide
  }
}

TEST(Generate, SupplementStampsLines) {
  // The supplement is trimmed and zero-padded to two digits after "S": " 3 " becomes S03.
  for (auto [supp, want] : {std::pair{"1", "S01"}, {"12", "S12"}, {" 3 ", "S03"}}) {
    storetest::TempDir tmp;
    ASSERT_TRUE(Generate(dict(), {.Directory = tmp.path(), .TransactionType = "P", .Supplement = supp}).Status);
    EXPECT_EQ(column(tmp / "TST0001.LIN", "LINE_IND"), std::vector<std::string>(3, want)) << supp;
  }
}

TEST(Generate, NoMemoKeepsTheMemoVersionByte) {
  // NoMemo writes no DBT file, yet keeps each layout's memo version byte. Opening the table
  // therefore reports a memo error.
  for (auto [layout, version] : {std::pair{1, 0x83}, {2, 0x8B}}) {
    storetest::TempDir tmp;
    ASSERT_TRUE(Generate(dict(), {.Directory = tmp.path(), .NoMemo = true, .MemoLayout = layout}).Status);
    auto t = dbf::Open(tmp / "TST0001A.AD1");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ((*t)->Version, version);
    EXPECT_TRUE((*t)->MemoErr().has_value());
    for (const auto& n : names(tmp.path())) EXPECT_NE(fs::path(n).extension(), ".DBT") << n;
  }
}

TEST(Generate, RefusedStemsWriteNothing) {
  struct Case {
    std::string stem, message;
  } cases[] = {
      {"ABCDEFGH", "stem \"ABCDEFGH\" exceeds the 7 characters EMS 2.6 allows"},
      {"../up", "stem \"../up\" may hold only letters, digits, \"_\" and \"-\""},
      {"a/b", "stem \"a/b\" may hold only letters, digits, \"_\" and \"-\""},
      {"C:x", "stem \"C:x\" may hold only letters, digits, \"_\" and \"-\""},
      {"a.b", "stem \"a.b\" may hold only letters, digits, \"_\" and \"-\""},
  };
  for (const auto& c : cases) {
    storetest::TempDir tmp;
    Output out = Generate(dict(), {.Directory = tmp / "out", .Stem = c.stem});
    ASSERT_FALSE(out.Status.has_value()) << c.stem;
    EXPECT_EQ(out.Status.error().Message(), c.message);
    EXPECT_TRUE(out.Paths.empty());
    EXPECT_FALSE(fs::exists(tmp / "out")) << c.stem;
  }
}

TEST(Generate, MissingSectionKeepsWhatWasWritten) {
  emsdict::Dictionary small;
  small.Files["ENV"] = *dict().File("ENV");
  // ENV is written first, so the failure at AD1 still reports that file in Paths.
  small.Files["AD1"].Ext = "AD1";  // declared, but with no fields
  storetest::TempDir tmp;
  Output out = Generate(small, {.Directory = tmp.path()});
  ASSERT_FALSE(out.Status.has_value());
  EXPECT_EQ(out.Status.error().Message(), "dictionary section AD1 has no fields");
  EXPECT_EQ(out.Paths, std::vector<std::string>{tmp / "TST0001.ENV"});

  small.Files.erase("AD1");
  // With ENV omitted and AD1 absent from the dictionary, generation fails before writing any file.
  out = Generate(small, {.Directory = tmp.path(), .Omit = {"ENV"}});
  ASSERT_FALSE(out.Status.has_value());
  EXPECT_EQ(out.Status.error().Message(), "dictionary has no section for AD1");
  EXPECT_TRUE(out.Paths.empty());
}

// A fixture is what a finished export looks like: the scanner passes it on
// its second look and reading it finds no error.
TEST(Generate, FixtureReadsAsReadyWithoutErrors) {
  storetest::TempDir tmp;
  ASSERT_TRUE(Generate(dict(), {.Directory = tmp.path()}).Status);
  ems::Scanner s = ems::NewScanner(tmp.path());
  // The injected clock starts an hour ahead of real time. The first Scan only records the set; the
  // second, three seconds later on that clock, can report it ready.
  ems::Time now = ems::systemNow().Add(std::chrono::hours(1));
  s.Now = [&] { return now; };
  ASSERT_TRUE(s.Scan().has_value());
  now = now.Add(std::chrono::seconds(3));
  auto sets = s.Scan();
  ASSERT_TRUE(sets.has_value());
  ASSERT_EQ(sets->size(), 1u);
  const ems::Set& set = (*sets)[0];
  EXPECT_EQ(set.Stem, "TST0001");
  ASSERT_TRUE(set.Ready()) << set.State << " " << (set.Reasons.empty() ? "" : set.Reasons[0]);
  // The message operand is evaluated only when the expectation fails, that is when Warnings is not
  // empty.
  EXPECT_TRUE(set.Warnings.empty()) << set.Warnings[0];
  auto tx = ems::Read(set, true);
  ASSERT_TRUE(tx.has_value()) << tx.error().Message();
  for (const auto& i : tx->Issues) EXPECT_NE(i.Severity, ems::kError) << i.String();
  EXPECT_EQ(tx->Records("LIN").size(), 3u);
}

TEST(Generate, OmittedKindsLeaveTheSetIncomplete) {
  storetest::TempDir tmp;
  // Omitting LIN and STL leaves twelve files. The envelope still flags INCL_EST and INCL_TOTAL as
  // T, so the scanner finds the set incomplete and names both kinds.
  Output out = Generate(dict(), {.Directory = tmp.path(), .Omit = {"LIN", "STL"}});
  ASSERT_TRUE(out.Status);
  EXPECT_EQ(out.Paths.size(), 12u);
  EXPECT_EQ(column(tmp / "TST0001.ENV", "INCL_EST"), std::vector<std::string>{"T"});
  EXPECT_EQ(column(tmp / "TST0001.ENV", "INCL_TOTAL"), std::vector<std::string>{"T"});
  ems::Scanner s = ems::NewScanner(tmp.path());
  auto sets = s.Scan();
  ASSERT_TRUE(sets.has_value());
  ASSERT_EQ(sets->size(), 1u);
  EXPECT_EQ((*sets)[0].State, ems::kIncomplete);
  EXPECT_EQ((*sets)[0].Missing, (std::vector<std::string>{"LIN", "STL"}));
}

}  // namespace
}  // namespace emsgen
