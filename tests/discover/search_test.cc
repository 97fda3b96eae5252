#include "discover/candidate.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/path.h"
#include "base/text.h"
#include "discover/registry_hint.h"
#include "ems/ems_sets.h"

namespace discover {
namespace {

namespace fs = std::filesystem;
using emstest::freshDir;

// One instant for the whole test, so files touched "5 minutes ago" tie.
const fs::file_time_type kNow = fs::file_time_type::clock::now();

void touch(const fs::path& p, int minutesAgo) {
  fs::create_directories(p.parent_path());
  if (!fs::exists(p)) std::ofstream(p) << "x";
  fs::last_write_time(p, kNow - std::chrono::minutes(minutesAgo));
}

std::vector<std::string> dirs(const std::vector<Candidate>& cs, const std::string& root) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.Dir.substr(root.size()));
  return out;
}

// Folders below a root written with "/", in the platform's separator, as
// the search joins them.
std::vector<std::string> below(std::vector<std::string> rels) {
  for (auto& r : rels) std::replace(r.begin(), r.end(), '/', base::filepath::kSeparator);
  return rels;
}

TEST(Search, RanksCountsAndSkips) {
  fs::path root = freshDir("search");
  // Two envelopes beat one; among equals the newer wins, then the path.
  emstest::writeEstimate((root / "a/two").string(), "1");
  emstest::writeEstimate((root / "a/two").string(), "2");
  for (const char* d : {"b/old", "c/same1", "c/same2"}) emstest::writeEstimate((root / d).string(), "9");
  for (const char* d : {"c/same1", "c/same2"})
    for (const auto& e : fs::directory_iterator(root / d)) touch(e.path(), 5);
  for (const auto& e : fs::directory_iterator(root / "b/old")) touch(e.path(), 60);
  // Memo and table files without an envelope; an envelope that does not read.
  touch(root / "inbound/1.LIN", 1);
  touch(root / "inbound/1V.DBT", 1);
  touch(root / "inbound/broken.ENV", 1);
  touch(root / "inbound/notes.txt", 1);
  // Folders the search never enters, and a link it never follows.
  for (const char* d : {"$Recycle.Bin", ".hidden", "Windows", "PROGRAM FILES", "Program Files (x86)", "AppData"})
    emstest::writeEstimate((root / d).string(), "5");
#ifndef _WIN32  // Wine makes no symbolic links
  fs::create_directory_symlink(root / "a", root / "link");
#endif

  auto found = Search(base::Context::Background(), {root.string()}, 0, std::chrono::seconds(0));
  EXPECT_EQ(dirs(found, root.string()), below({"/a/two", "/c/same1", "/c/same2", "/b/old", "/inbound"}));
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].Envelopes, 2);
  EXPECT_EQ(found[0].Files, 26);
  EXPECT_EQ(ems::joinKinds(found[0].Kinds), "AD1 AD2 ENV LIN PFH PFL PFM PFO PFP PFT STL TTL VEH");
  const Candidate& inbound = found[4];
  EXPECT_EQ(inbound.Envelopes, 0);
  EXPECT_EQ(inbound.Files, 3);
  EXPECT_EQ(ems::joinKinds(inbound.Kinds), "DBT ENV LIN");
  EXPECT_FALSE(inbound.Likely());
  EXPECT_FALSE(inbound.Newest.IsZero());

  // A root whose own name is on the skip list yields nothing.
  EXPECT_TRUE(Search(base::Context::Background(), {(root / "AppData").string()}, 6, std::chrono::seconds(5)).empty());
  // A cancelled search returns what it had: here nothing.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_TRUE(Search(ctx, {root.string()}, 6, std::chrono::seconds(5)).empty());
}

TEST(Search, DepthCountsFoldersBelowTheRoot) {
  fs::path root = freshDir("depth");
  fs::path deep = root;
  for (int i = 1; i <= 4; ++i) {
    deep /= "d" + std::to_string(i);
    emstest::writeEstimate(deep.string(), "1", {}, {{"TRANS_TYPE", "C"}});
  }
  auto two = Search(base::Context::Background(), {root.string()}, 2, std::chrono::seconds(5));
  auto names = dirs(two, root.string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, below({"/d1", "/d1/d2"}));
  EXPECT_EQ(Search(base::Context::Background(), {root.string()}, 0, std::chrono::seconds(5)).size(), 4u);
}

// A search that ends before it has looked everywhere says so; one that
// walked every root does not.
TEST(Search, SaysWhenItWasCutShort) {
  fs::path root = freshDir("cut");
  emstest::writeEstimate((root / "a").string(), "1");
  bool cut = true;
  EXPECT_EQ(Search(base::Context::Background(), {root.string()}, 0, std::chrono::seconds(30), &cut).size(), 1u);
  EXPECT_FALSE(cut);
  auto [stopped, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_TRUE(Search(stopped, {root.string()}, 0, std::chrono::seconds(30), &cut).empty());
  EXPECT_TRUE(cut);
}

// A folder that two roots reach is one candidate with its files counted
// once, whichever root comes first and however the second is spelt; a root
// that lets the walk go deeper below it still finds what lies deeper.
TEST(Search, AFolderReachedFromTwoRootsCountsOnce) {
  fs::path root = freshDir("overlap");
  const std::string a = (root / "a").string(), deep = (root / "a" / "b").string();
  emstest::writeEstimate(a, "1");
  emstest::writeEstimate(deep, "2");
  auto alone = Search(base::Context::Background(), {a}, 1, std::chrono::seconds(5));
  ASSERT_EQ(alone.size(), 2u);
  const Candidate& once = alone[0].Dir == a ? alone[0] : alone[1];
  ASSERT_EQ(once.Envelopes, 1);

  struct {
    const char* what;
    std::vector<std::string> roots;
    int depth;
    size_t found;
  } cases[] = {
      {"the folder and its parent", {root.string(), a}, 6, 2},
      {"the parent second", {a, root.string()}, 6, 2},
      {"the second root goes deeper", {root.string(), a}, 1, 2},
      {"one root twice", {a, a}, 1, 2},
#ifdef _WIN32
      {"the second spelt in capitals", {root.string(), base::ToUpper(a)}, 6, 2},
#endif
  };
  for (const auto& c : cases) {
    auto found = Search(base::Context::Background(), c.roots, c.depth, std::chrono::seconds(5));
    ASSERT_EQ(found.size(), c.found) << c.what;
    for (const Candidate& f : found) {
      EXPECT_EQ(f.Envelopes, once.Envelopes) << c.what << ": " << f.Dir;
      EXPECT_EQ(f.Files, once.Files) << c.what << ": " << f.Dir;
    }
  }
}

TEST(Candidate, JsonForm) {
  Candidate c;
  c.Dir = "C:\\CCC\\EMS";
  c.Envelopes = 2;
  c.Files = 3;
  c.Kinds = {"DBT", "ENV"};
  base::JsonWriter w("");
  c.WriteJson(w);
  EXPECT_EQ(w.Take(), R"({"dir":"C:\\CCC\\EMS","envelopes":2,"files":3,"kinds":["DBT","ENV"],"newest":"0001-01-01T00:00:00Z"})");
}

TEST(SkipDir, Names) {
  for (const char* n : {"$RECYCLE.BIN", ".git", "Windows", "WINNT", "ProgramData", "node_modules", "Temp", "tmp",
                        "System Volume Information", "proc"})
    EXPECT_TRUE(skipDir(n)) << n;
  for (const char* n : {"CCC", "EMS", "Users", "program", "windows2", "/"}) EXPECT_FALSE(skipDir(n)) << n;
}

TEST(RegistryHint, KeepsPathLinesOnce) {
  std::vector<std::vector<std::string>> calls;
  auto query = [&](const std::vector<std::string>& args) -> base::Result<std::string> {
    calls.push_back(args);
    if (args[1] == "HKLM\\SOFTWARE\\CCC")
      return std::string("\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\CCC\\EMS\r\n    ExportPath    REG_SZ    C:\\CCC\\EMS\r\n"
                         "    Mode    REG_SZ    EMS\r\n    Share    REG_SZ    \\\\nas\\ems\r\nEnd of search: 3 match(es) found.\r\n");
    if (args[1] == "HKCU\\SOFTWARE\\CCC") return std::string("    ExportPath    REG_SZ    C:\\CCC\\EMS\n");
    return base::Fail("exit status 1");
  };
  auto hints = registryHintWith(query);
  EXPECT_EQ(hints, (std::vector<std::string>{"ExportPath    REG_SZ    C:\\CCC\\EMS", "Share    REG_SZ    \\\\nas\\ems"}));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], (std::vector<std::string>{"query", "HKLM\\SOFTWARE\\WOW6432Node\\CCC", "/s", "/f", "EMS", "/d"}));
  // This machine has no CCC keys (on Linux not even reg.exe): honestly nothing.
  EXPECT_TRUE(RegistryHint().empty());
}

}  // namespace
}  // namespace discover
