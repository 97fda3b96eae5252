#include "platform/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "storetest/temp_dir.h"
#include "testing/fake_filesystem.h"

namespace {

using storetest::TempDir;
namespace fs = std::filesystem;

platform::FileSystem& disk() { return platform::RealFileSystem(); }

TEST(ReplaceFile, ReplacesWholeAndNeverWritesThroughAPlantedLink) {
  TempDir dir;
  const std::string target = dir / "victim";
  storetest::WriteAll(target, "precious");
  storetest::WriteAll(dir / "status.json", "old");
  fs::create_symlink(target, dir / "status.json.tmp");

  for (bool sync : {false, true}) {
    auto st = disk().ReplaceFile(dir / "status.json", sync ? "synced" : "new",
                                 {.mode = 0644, .sync = sync, .syncDir = sync});
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(storetest::ReadAll(dir / "status.json"), sync ? "synced" : "new");
  }
  EXPECT_EQ(storetest::ReadAll(target), "precious");
  EXPECT_FALSE(storetest::Exists(dir / "status.json.tmp"));
}

TEST(ReplaceFile, FailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  fs::create_directories(dir / "journal.json");  // a folder cannot be renamed over
  fs::create_directories(dir / "journal.json/x");
  auto st = disk().ReplaceFile(dir / "journal.json", "{}");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("rename " + (dir / "journal.json.tmp") + " " + (dir / "journal.json"), 0),
            0u)
      << st.error().Message();
  EXPECT_FALSE(storetest::Exists(dir / "journal.json.tmp"));

  auto missing = disk().ReplaceFile(dir / "no/such/file", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::IsNotExist(missing.error()));
}

TEST(CreateExclusive, RefusesAnyExistingNameLinksIncluded) {
  TempDir dir;
  ASSERT_TRUE(disk().CreateExclusive(dir / "resend-A-1-2.req", 0600).has_value());
  EXPECT_EQ(fs::file_size(dir / "resend-A-1-2.req"), 0u);
  auto again = disk().CreateExclusive(dir / "resend-A-1-2.req", 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(platform::IsExist(again.error()));

  fs::create_symlink(dir / "elsewhere", dir / "link.req");
  auto link = disk().CreateExclusive(dir / "link.req", 0600);
  ASSERT_FALSE(link.has_value());
  EXPECT_FALSE(storetest::Exists(dir / "elsewhere"));
}

TEST(OpenWrite, ModesAndNoLink) {
  TempDir dir;
  const std::string path = dir / "log.txt";
  struct {
    platform::WriteMode how;
    std::string want;
  } cases[] = {
      {platform::WriteMode::kAppend, "ab"},     // created, then appended to
      {platform::WriteMode::kAppend, "abab"},
      {platform::WriteMode::kTruncate, "ab"},  // emptied first
  };
  for (const auto& c : cases) {
    auto f = disk().OpenWrite(path, 0644, c.how);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE((*f)->Write("a") && (*f)->Write("b") && (*f)->Sync());
    EXPECT_EQ((*f)->Size().value(), static_cast<int64_t>(c.want.size()));
    ASSERT_TRUE((*f)->Close());
    EXPECT_TRUE((*f)->Close());
    EXPECT_FALSE((*f)->Write("late"));
    EXPECT_EQ(storetest::ReadAll(path), c.want);
  }
  auto excl = disk().OpenWrite(path, 0644, platform::WriteMode::kExclusive);
  ASSERT_FALSE(excl);
  EXPECT_TRUE(platform::IsExist(excl.error()));

  fs::create_symlink(path, dir / "link.txt");
  EXPECT_FALSE(disk().OpenWrite(dir / "link.txt", 0644, platform::WriteMode::kAppend));
  EXPECT_EQ(storetest::ReadAll(path), "ab");
}

// Stat follows links, Lstat and the listing do not; the identity is the
// file's own whichever name reaches it.
TEST(Stat, TypesIdentityAndTimes) {
  TempDir dir;
  storetest::WriteAll(dir / "a.DBF", "12345");
  fs::create_directories(dir / "sub");
  fs::create_symlink(dir / "a.DBF", dir / "link.DBF");
  fs::create_hard_link(dir / "a.DBF", dir / "hard.DBF");
  ASSERT_EQ(::mkfifo((dir / "pipe.DBF").c_str(), 0644), 0);

  auto a = disk().Stat(dir / "a.DBF");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_TRUE(a->IsRegular());
  EXPECT_EQ(a->size, 5);
  EXPECT_GT(a->modNanos, 0);
  EXPECT_GE(a->changeNanos, a->modNanos);
  EXPECT_NE(a->id, platform::FileId{});
  EXPECT_EQ(disk().Stat(dir / "link.DBF")->id, a->id);
  EXPECT_EQ(disk().Stat(dir / "hard.DBF")->id, a->id);
  EXPECT_NE(disk().Stat(dir / "sub")->id, a->id);
  EXPECT_TRUE(disk().Lstat(dir / "link.DBF")->IsLink());
  EXPECT_TRUE(disk().Lstat(dir / "sub")->IsDir());

  auto list = disk().ListDir(dir.path());
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<std::pair<std::string, platform::FileType>> got;
  for (const auto& e : *list) {
    EXPECT_TRUE(e.statOk) << e.name;
    got.emplace_back(e.name, e.stat.type);
  }
  using T = platform::FileType;
  EXPECT_EQ(got, (std::vector<std::pair<std::string, T>>{
                     {"a.DBF", T::kRegular}, {"hard.DBF", T::kRegular}, {"link.DBF", T::kLink},
                     {"pipe.DBF", T::kOther}, {"sub", T::kDir}}));

  auto none = disk().Stat(dir / "none");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "stat " + (dir / "none") + ": no such file or directory");
  EXPECT_TRUE(base::IsNotExist(none.error()));
  EXPECT_EQ(disk().Lstat(dir / "none").error().Message(), "lstat " + (dir / "none") + ": no such file or directory");
  EXPECT_EQ(disk().ListDir(dir / "none").error().Message(), "open " + (dir / "none") + ": no such file or directory");
}

// A pipe or a folder under a file's name is refused at once, never waited
// on; a link is refused where the caller asks.
TEST(ReadFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  storetest::WriteAll(dir / "real.json", "{}");
  fs::create_symlink(dir / "real.json", dir / "link.json");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0644), 0);
  fs::create_directories(dir / "dir.json");

  EXPECT_EQ(disk().ReadFile(dir / "real.json").value(), "{}");
  EXPECT_EQ(disk().ReadFile(dir / "link.json").value(), "{}");
  EXPECT_TRUE(disk().CheckOpen(dir / "real.json"));
  for (const std::string name : {"pipe.json", "dir.json"}) {
    const std::string want = "open " + (dir / name) + ": not a regular file";
    EXPECT_EQ(disk().OpenRead(dir / name).error().Message(), want);
    EXPECT_EQ(disk().CheckOpen(dir / name).error().Message(), want);
  }
  EXPECT_EQ(disk().ReadFile(dir / "pipe.json").error().Message(),
            "open " + (dir / "pipe.json") + ": not a regular file");
  EXPECT_EQ(disk().ReadFile(dir / "dir.json").error().Message(), "read " + (dir / "dir.json") + ": is a directory");
  const platform::ReadOptions noFollow{.noFollow = true};
  EXPECT_FALSE(disk().ReadFile(dir / "link.json", noFollow));
  EXPECT_FALSE(disk().OpenRead(dir / "link.json", noFollow));
  EXPECT_FALSE(disk().CheckOpen(dir / "link.json"));  // the open check never follows
  EXPECT_TRUE(disk().OpenRead(dir / "real.json", noFollow));
}

TEST(MkdirAllRemoveRename, MakeMoveAndTakeAway) {
  TempDir dir;
  ASSERT_TRUE(disk().MkdirAll(dir / "a/b/c", 0755));
  ASSERT_TRUE(disk().MkdirAll(dir / "a/b/c", 0755));  // already there
  storetest::WriteAll(dir / "a/file", "x");
  EXPECT_EQ(disk().MkdirAll(dir / "a/file", 0755).error().Message(),
            "mkdir " + (dir / "a/file") + ": not a directory");

  ASSERT_TRUE(disk().Rename(dir / "a/file", dir / "a/b/moved"));
  EXPECT_EQ(disk().Rename(dir / "a/file", dir / "x").error().Message(),
            "rename " + (dir / "a/file") + " " + (dir / "x") + ": no such file or directory");
  EXPECT_FALSE(disk().Remove(dir / "a/b").has_value());  // not empty
  ASSERT_TRUE(disk().Remove(dir / "a/b/moved"));
  ASSERT_TRUE(disk().Remove(dir / "a/b/c"));
  auto gone = disk().Remove(dir / "a/b/c");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::IsNotExist(gone.error()));
}

TEST(SameFolderResolved, FollowsLinksAndMissingTails) {
  TempDir dir;
  fs::create_directories(dir / "export/sub");
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(dir / "export", dir / "link");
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
    auto same = platform::SameFolderResolved(disk(), c.a, c.b);
    ASSERT_TRUE(same) << c.a << ": " << same.error().Message();
    EXPECT_EQ(*same, c.want) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(disk().ResolvePath(dir / "chain/x/y").value(),
            fs::canonical(dir.path()).string() + "/export/x/y");
}

TEST(SameFolderResolved, ReportsUnresolvableLinks) {
  TempDir dir;
  fs::create_directory_symlink("loop", dir / "loop");
  auto r = disk().ResolvePath(dir / "loop/x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("realpath ")) << r.error().Message();
}

TEST(FakeFileSystem, HeldFilesAndChosenFailures) {
  TempDir dir;
  storetest::WriteAll(dir / "A.ENV", "x");
  platform::FakeFileSystem fake;
  fake.Hold(dir / "A.ENV");
  auto held = fake.CheckOpen(dir / "A.ENV");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().Message(), "open " + (dir / "A.ENV") + ": device or resource busy");
  EXPECT_FALSE(fake.ReadFile(dir / "A.ENV", {}));
  fake.Release(dir / "A.ENV");
  EXPECT_TRUE(fake.CheckOpen(dir / "A.ENV"));

  fake.FailOn("rename", dir / "queue.json.tmp", ENOSPC);
  auto st = fake.ReplaceFile(dir / "queue.json", "{}", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "rename " + (dir / "queue.json.tmp") + " " + (dir / "queue.json") + ": no space left on device");
  EXPECT_FALSE(storetest::Exists(dir / "queue.json"));
}

}  // namespace
