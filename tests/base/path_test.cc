#include "base/path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace base::filepath {
namespace {

TEST(Path, Clean) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},           {".", "."},          {"/", "/"},          {"//", "/"},
      {"abc", "abc"},      {"abc/", "abc"},     {"a//b", "a/b"},     {"/abc/./def", "/abc/def"},
      {"a/b/..", "a"},     {"a/../..", ".."},   {"../../x", "../../x"}, {"a/../../b", "../b"},
      {"/..", "/"},        {"/../a/..", "/"},   {"/a/b/../../..", "/"}, {"..", ".."},
      {"./..", ".."},      {"abc/def/../../..", ".."}, {"a/./b/./", "a/b"}, {"...", "..."},
      {"a/..b/.c", "a/..b/.c"}, {"/ab/../cd/", "/cd"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(Path, JoinBaseDirExt) {
  EXPECT_EQ(Join("a", "b"), "a/b");
  EXPECT_EQ(Join("a", "", "b"), "a/b");
  EXPECT_EQ(Join("", "b"), "b");
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("/", "a"), "/a");
  EXPECT_EQ(Join("a/", "../b"), "b");
  EXPECT_EQ(Join(std::string("/x"), "y/", "z.json"), "/x/y/z.json");

  struct {
    const char* in;
    const char* base;
    const char* dir;
    const char* ext;
  } cases[] = {
      {"", ".", ".", ""},
      {"/", "/", "/", ""},
      {"////", "/", "/", ""},
      {"a/b.json", "b.json", "a", ".json"},
      {"a/b/", "b", "a/b", ""},
      {"/a", "a", "/", ""},
      {"x", "x", ".", ""},
      {"dir.d/file", "file", "dir.d", ""},
      {"archive.tar.gz", "archive.tar.gz", ".", ".gz"},
      {".hidden", ".hidden", ".", ".hidden"},
      {"a//b//c.", "c.", "a/b", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base(c.in), c.base) << c.in;
    EXPECT_EQ(Dir(c.in), c.dir) << c.in;
    EXPECT_EQ(Ext(c.in), c.ext) << c.in;
  }
}

TEST(Path, AbsAndSameFolderText) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_TRUE(IsAbs("/x"));
  EXPECT_FALSE(IsAbs("x/y"));
  EXPECT_FALSE(IsAbs(""));
  EXPECT_EQ(Abs("/a/../b/").value(), "/b");
  EXPECT_EQ(Abs("sub/./x").value(), Join(cwd, "sub/x"));
  EXPECT_EQ(Abs("").value(), Clean(cwd));

  EXPECT_TRUE(SameFolderText("/exp/", "/exp/sub/..").value());
  EXPECT_TRUE(SameFolderText(".", cwd).value());
  EXPECT_FALSE(SameFolderText("/exp", "/exp/out").value());
  EXPECT_FALSE(SameFolderText("/exp", "/EXP").value());
}

}  // namespace
}  // namespace base::filepath
