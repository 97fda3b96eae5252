#include "emsdict/default_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "emsdict/load.h"
#include "emsdict/temp_dir.h"

namespace emsdict {
namespace {

namespace fs = std::filesystem;

const char kDoc[] = R"({"standard": "on disk", "files": {"ENV": {"ext": "ENV", "fields": [{"cieca": "X"}]}}})";

TEST(FindOnDisk, WalksUpFromEachStartInTurn) {
  TempDir tmp;
  std::string shop = tmp.Write("shop/kb/data/ems26_dictionary.json", kDoc);
  fs::create_directories(tmp.path() / "shop/work/deep/er");
  fs::create_directories(tmp.path() / "other/bin");
  std::string program = tmp.Write("other/kb/data/ems26_dictionary.json", kDoc);

  std::string deep = (tmp.path() / "shop/work/deep/er").string();
  std::string bin = (tmp.path() / "other/bin").string();
  std::string bare = (tmp.path() / "bare").string();
  fs::create_directories(bare);

  EXPECT_EQ(FindOnDisk({deep, bin}), shop);   // the working directory wins
  EXPECT_EQ(FindOnDisk({bare, bin}), program);  // then the program's directory
  EXPECT_EQ(FindOnDisk({"", bin}), program);    // an unknown start is skipped

  auto d = Load(FindOnDisk({deep}));
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Standard, "on disk");
}

TEST(FindOnDisk, NothingFoundIsEmpty) {
  TempDir tmp;
  // The folders alone are not a copy of the document.
  fs::create_directories(tmp.path() / "a/b/kb/data");
  tmp.Write("a/kb/data/ems26_dictionary.json.bak", kDoc);
  EXPECT_EQ(FindOnDisk({(tmp.path() / "a/b").string()}), "");
}

// Run from a folder below a shop's kb/data copy, the command line picks it up.
TEST(DefaultDictPath, PrefersTheWorkingDirectoryTree) {
  TempDir tmp;
  std::string shop = tmp.Write("shop/kb/data/ems26_dictionary.json", kDoc);
  fs::create_directories(tmp.path() / "shop/estimates/today");
  fs::path before = fs::current_path();
  fs::current_path(tmp.path() / "shop/estimates/today");
  std::string found = DefaultDictPath();
  fs::current_path(before);
  ASSERT_FALSE(found.empty());
  EXPECT_TRUE(fs::equivalent(found, shop)) << found;
}

}  // namespace
}  // namespace emsdict
