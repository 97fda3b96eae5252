/*
 * Tests path resolution on POSIX. SameFolderResolved compares two folders after following symbolic
 * links, including a link to a link. A tail that does not exist yet is kept as text, and ".." is
 * applied to the text before any link is followed. ResolvePath reports a link that cannot be
 * resolved as an error whose message starts with "realpath ".
 */
#include "platform/fs_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storetest/temp_dir.h"

namespace {

using storetest::TempDir;
namespace fs = std::filesystem;

TEST(SameFolderResolved, FollowsLinksAndMissingTails) {
  TempDir dir;
  fs::create_directories(dir / "export/sub");
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(dir / "export", dir / "link");
  // chain points at link by a relative target, so reaching export takes two hops.
  fs::create_directory_symlink("link", dir / "chain");

  struct {
    std::string a, b;
    bool want;
  } cases[] = {
      {dir / "export", dir / "export/sub/..", true},   // text alone decides
      {dir / "link", dir / "export", true},
      {dir / "chain/", dir / "export", true},            // a link to a link
      {dir / "link/new/out", dir / "export/new/out", true},  // not made yet
      {dir / "link/sub", dir / "export", false},
      {dir / "other", dir / "export", false},
      {dir / "link/../other", dir / "other", true},      // ".." is textual, as Clean is
  };
  for (const auto& c : cases) {
    auto same = platform::SameFolderResolved(c.a, c.b);
    ASSERT_TRUE(same) << c.a << ": " << same.error().Message();
    EXPECT_EQ(*same, c.want) << c.a << " vs " << c.b;
  }
  // The expected path is built from the canonical temp folder, because ResolvePath resolves every
  // link on the way, including any above the temp folder.
  EXPECT_EQ(platform::ResolvePath(dir / "chain/x/y").value(),
            fs::canonical(dir.path()).string() + "/export/x/y");
}

TEST(SameFolderResolved, ReportsUnresolvableLinks) {
  TempDir dir;
  // loop names itself, so following it never reaches a folder and ResolvePath must fail.
  fs::create_directory_symlink("loop", dir / "loop");
  auto r = platform::ResolvePath(dir / "loop/x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("realpath ")) << r.error().Message();
}

}  // namespace
