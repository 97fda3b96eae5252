/*
 * Checks the lexical path helpers under explicit POSIX and Windows styles, so the same tables run
 * on any build. It then checks the calls that use the build's own style and the real working
 * directory. Clean underlies the rest: Dir, Join and SameText all give cleaned text. On Windows,
 * the volume name (a drive or a server and share prefix) is kept apart from the path after it.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace base::filepath {
namespace {

constexpr Style kPosix = Style::kPosix;
constexpr Style kWindows = Style::kWindows;

TEST(Path, Clean) {
  // Clean works on text only. .. at the root stays the root, and .. that climbs above a relative
  // start is kept. Names that merely begin with dots are left alone, and the empty path becomes a
  // dot.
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
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in, kPosix), c.want) << c.in;
}

TEST(Path, JoinBaseDirExt) {
  // Empty parts are skipped, and all-empty input gives an empty result, not a dot. The result is
  // cleaned, so a/ plus ../b is b.
  EXPECT_EQ(JoinList({"a", "b"}, kPosix), "a/b");
  EXPECT_EQ(JoinList({"a", "", "b"}, kPosix), "a/b");
  EXPECT_EQ(JoinList({"", "b"}, kPosix), "b");
  EXPECT_EQ(JoinList({"", ""}, kPosix), "");
  EXPECT_EQ(JoinList({"/", "a"}, kPosix), "/a");
  EXPECT_EQ(JoinList({"a/", "../b"}, kPosix), "b");
  EXPECT_EQ(JoinList({"/x", "y/", "z.json"}, kPosix), "/x/y/z.json");
  // Join takes the build's own rules.
  EXPECT_EQ(Join(std::string("x"), "y"), JoinList({"x", "y"}, kStyle));

  // Base drops trailing separators and gives / for a run of separators. Dir cleans what is left.
  // Ext takes the text from the last dot of the last element, so .hidden is all extension and a
  // trailing dot gives a lone dot.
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
    EXPECT_EQ(Base(c.in, kPosix), c.base) << c.in;
    EXPECT_EQ(Dir(c.in, kPosix), c.dir) << c.in;
    EXPECT_EQ(Ext(c.in, kPosix), c.ext) << c.in;
  }
}

TEST(Path, WindowsRules) {
  // A drive letter with no separator after it is relative, and Clean writes it as C: followed by a
  // dot. A share needs both a server and a share name after exactly two separators. VolumeName
  // returns the prefix as written, forward slashes included, while Clean turns every separator
  // into a backslash.
  struct {
    const char* in;
    const char* clean;
    const char* base;
    const char* dir;
    const char* volume;
    bool abs;
  } cases[] = {
      {"C:\\a\\b\\..\\c", "C:\\a\\c", "c", "C:\\a", "C:", true},
      {"c:/exports/ems/", "c:\\exports\\ems", "ems", "c:\\exports\\ems", "c:", true},
      {"C:\\", "C:\\", "\\", "C:\\", "C:", true},
      {"C:\\..\\..", "C:\\", "..", "C:\\", "C:", true},
      {"C:", "C:.", "\\", "C:.", "C:", false},
      {"C:x\\..\\y", "C:y", "y", "C:.", "C:", false},
      {"\\rooted\\x", "\\rooted\\x", "x", "\\rooted", "", false},
      {"a/b\\c", "a\\b\\c", "c", "a\\b", "", false},
      {"\\\\srv\\share", "\\\\srv\\share", "\\", "\\\\srv\\share", "\\\\srv\\share", true},
      {"//srv/share/exp/../in", "\\\\srv\\share\\in", "in", "\\\\srv\\share\\", "//srv/share", true},
      {"\\\\srv\\share\\f.dbf", "\\\\srv\\share\\f.dbf", "f.dbf", "\\\\srv\\share\\", "\\\\srv\\share", true},
      // Not shares: a missing share name, a third leading separator.
      {"\\\\srv", "\\srv", "srv", "\\", "", false},
      {"\\\\\\x\\y", "\\x\\y", "y", "\\x", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.in, kWindows), c.clean) << c.in;
    EXPECT_EQ(Base(c.in, kWindows), c.base) << c.in;
    EXPECT_EQ(Dir(c.in, kWindows), c.dir) << c.in;
    EXPECT_EQ(VolumeName(c.in, kWindows), c.volume) << c.in;
    EXPECT_EQ(IsAbs(c.in, kWindows), c.abs) << c.in;
  }
  // The dot in the folder name does not count, because Ext looks only after the last separator.
  EXPECT_EQ(Ext("dir.d\\file", kWindows), "");
  EXPECT_EQ(Ext("a\\EST.AD1", kWindows), ".AD1");

  EXPECT_EQ(JoinList({"C:\\exp", "sub", "f.dbf"}, kWindows), "C:\\exp\\sub\\f.dbf");
  // No separator is added after a bare drive, so the result stays relative to that drive.
  EXPECT_EQ(JoinList({"C:", "x"}, kWindows), "C:x");
  EXPECT_EQ(JoinList({"C:", "", "\\x"}, kWindows), "C:\\x");
  EXPECT_EQ(JoinList({"\\\\srv\\share", "x"}, kWindows), "\\\\srv\\share\\x");
  // Joining never makes a share of what was none.
  EXPECT_EQ(JoinList({"\\", "srv", "share"}, kWindows), "\\srv\\share");
  EXPECT_EQ(JoinList({"/", "/srv/share"}, kWindows), "\\srv\\share");
  // Each .. removes one name and the spare one is kept, giving ..\b.
  EXPECT_EQ(JoinList({"a", "..", "..", "b"}, kWindows), "..\\b");
}

TEST(Path, SameTextFollowsTheRulesCase) {
  // Under Windows both texts are cleaned and compared without regard to case, non-ASCII letters
  // included. Under POSIX, case matters.
  EXPECT_TRUE(SameText("C:\\Exports\\EMS", "c:/exports/ems/", kWindows));
  EXPECT_TRUE(SameText("\\\\SRV\\Share\\x", "//srv/share/x", kWindows));
  EXPECT_TRUE(SameText("C:\\Änderung", "c:\\ÄNDERUNG\\..\\änderung", kWindows));
  EXPECT_FALSE(SameText("C:\\exp", "D:\\exp", kWindows));
  EXPECT_FALSE(SameText("C:\\exp", "C:\\exp\\out", kWindows));
  EXPECT_TRUE(SameText("/exp/", "/exp/sub/..", kPosix));
  EXPECT_FALSE(SameText("/exp", "/EXP", kPosix));
}

TEST(Path, AbsAndSameFolderText) {
  // Uses the real working directory, so the build's own style applies from here on.
  std::string cwd = Clean(std::filesystem::current_path().string());
  EXPECT_TRUE(IsAbs(cwd));
  EXPECT_FALSE(IsAbs("x/y"));
  EXPECT_FALSE(IsAbs(""));
  // The root of the current volume: the drive plus a separator on Windows, a lone separator
  // elsewhere.
  std::string root = JoinList({std::string(VolumeName(cwd)), std::string(1, kSeparator)});
  EXPECT_EQ(Abs(root + "a/../b/").value(), JoinList({root, "b"}));
  EXPECT_EQ(Abs("sub/./x").value(), Join(cwd, "sub/x"));
  // An empty path resolves to the working directory itself.
  EXPECT_EQ(Abs("").value(), cwd);

  EXPECT_TRUE(SameFolderText(root + "exp/", root + "exp/sub/..").value());
  EXPECT_TRUE(SameFolderText(".", cwd).value());
  EXPECT_FALSE(SameFolderText(root + "exp", root + "exp/out").value());
  // Whether case is ignored follows the build's style.
  EXPECT_EQ(SameFolderText(root + "exp", root + "EXP").value(), kStyle == Style::kWindows);
}

}  // namespace
}  // namespace base::filepath
