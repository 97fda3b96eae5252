// Links, pipes and resolved paths on Linux.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "storetest/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using storetest::TempDir;
// The real file system, shared by all tests in this file.
platform::FileSystem& real = platform::RealFileSystem();

TEST(ReplaceFile, NeverWritesThroughAPlantedLink) {
  TempDir dir;
  const std::string target = dir / "victim";
  storetest::WriteAll(target, "precious");
  storetest::WriteAll(dir / "status.json", "old");
  fs::create_symlink(target, dir / "status.json.tmp");

  // The save uses its own temporary name, so the planted link at the fixed name is neither written
  // through nor removed.
  ASSERT_TRUE(real.ReplaceFile(dir / "status.json", "new", {.mode = 0644, .sync = true, .syncDir = true}));
  EXPECT_EQ(storetest::ReadAll(dir / "status.json"), "new");
  EXPECT_EQ(storetest::ReadAll(target), "precious");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "status.json.tmp")));  // not the save's own name: left alone
}

// CreateExclusive refuses even a dangling link with an exists error, and OpenWrite refuses a link
// to an existing file in all three modes.
TEST(CreateAndOpenWrite, NeverThroughALink) {
  TempDir dir;
  fs::create_symlink(dir / "elsewhere", dir / "link.req");
  auto link = real.CreateExclusive(dir / "link.req", 0600);
  ASSERT_FALSE(link.has_value());
  EXPECT_TRUE(platform::IsExist(link.error()));
  EXPECT_FALSE(storetest::Exists(dir / "elsewhere"));

  storetest::WriteAll(dir / "log.txt", "ab");
  fs::create_symlink(dir / "log.txt", dir / "link.txt");
  for (auto how : {platform::WriteMode::kAppend, platform::WriteMode::kTruncate, platform::WriteMode::kExclusive})
    EXPECT_FALSE(real.OpenWrite(dir / "link.txt", 0644, how));
  // Unchanged "ab" shows none of the refused opens truncated or wrote to the target.
  EXPECT_EQ(storetest::ReadAll(dir / "log.txt"), "ab");
}

// Stat follows links, Lstat and the listing do not.
TEST(Stat, LinksAndPipes) {
  TempDir dir;
  storetest::WriteAll(dir / "a.DBF", "12345");
  fs::create_symlink(dir / "a.DBF", dir / "link.DBF");
  // A named pipe, which Stat and ListDir must classify without opening it.
  ASSERT_EQ(::mkfifo((dir / "pipe.DBF").c_str(), 0644), 0);

  auto a = real.Stat(dir / "a.DBF");
  ASSERT_TRUE(a) << a.error().Message();
  // Stat follows the link, so it reports the target's identity.
  EXPECT_EQ(real.Stat(dir / "link.DBF")->id, a->id);
  EXPECT_TRUE(real.Lstat(dir / "link.DBF")->IsLink());

  // Entries come in name order with link and pipe types as Lstat sees them, not their targets.
  auto list = real.ListDir(dir.path());
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<std::pair<std::string, platform::FileType>> got;
  for (const auto& e : *list) got.emplace_back(e.name, e.stat.type);
  using T = platform::FileType;
  EXPECT_EQ(got, (std::vector<std::pair<std::string, T>>{
                     {"a.DBF", T::kRegular}, {"link.DBF", T::kLink}, {"pipe.DBF", T::kOther}}));
}

// A pipe under a file's name is refused at once, never waited on; a link
// is refused where the caller asks.
TEST(ReadFile, RefusesPipesAndLinksWhereAsked) {
  TempDir dir;
  storetest::WriteAll(dir / "real.json", "{}");
  fs::create_symlink(dir / "real.json", dir / "link.json");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0644), 0);

  EXPECT_EQ(real.ReadFile(dir / "link.json").value(), "{}");
  // The same refusal is expected from OpenRead, CheckOpen and ReadFile; opening a FIFO for reading
  // would otherwise block until a writer came.
  const std::string want = "open " + (dir / "pipe.json") + ": not a regular file";
  EXPECT_EQ(real.OpenRead(dir / "pipe.json").error().Message(), want);
  EXPECT_EQ(real.CheckOpen(dir / "pipe.json").error().Message(), want);
  EXPECT_EQ(real.ReadFile(dir / "pipe.json").error().Message(), want);
  const platform::ReadOptions noFollow{.noFollow = true};
  // With noFollow, a link is refused by reading and opening alike.
  EXPECT_FALSE(real.ReadFile(dir / "link.json", noFollow));
  EXPECT_FALSE(real.OpenRead(dir / "link.json", noFollow));
  EXPECT_FALSE(real.CheckOpen(dir / "link.json"));  // the open check never follows
}

TEST(SameFolderResolved, FollowsLinksAndMissingTails) {
  TempDir dir;
  fs::create_directories(dir / "export/sub");
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(dir / "export", dir / "link");
  fs::create_directory_symlink("link", dir / "chain");

  // Each case compares two folder paths; want is whether both resolve to the same folder.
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
      {dir / "EXPORT", dir / "export", false},           // Linux names keep their case
  };
  for (const auto& c : cases) {
    auto same = platform::SameFolderResolved(real, c.a, c.b);
    // Every case must resolve without error, even paths whose tail does not exist yet.
    ASSERT_TRUE(same) << c.a << ": " << same.error().Message();
    EXPECT_EQ(*same, c.want) << c.a << " vs " << c.b;
  }
  // chain to link to export, with the missing x/y appended; the temp dir is canonicalized because
  // its own path may contain links.
  EXPECT_EQ(real.ResolvePath(dir / "chain/x/y").value(),
            fs::canonical(dir.path()).string() + "/export/x/y");
}

TEST(SameFolderResolved, ReportsUnresolvableLinks) {
  TempDir dir;
  // A link that points at itself cannot be resolved, so ResolvePath fails with an error prefixed
  // "realpath ".
  fs::create_directory_symlink("loop", dir / "loop");
  auto r = real.ResolvePath(dir / "loop/x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("realpath ")) << r.error().Message();
}

}  // namespace
