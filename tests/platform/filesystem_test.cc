// What the file system does alike on every platform.
#include "platform/filesystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "base/path.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/reparse_tag.h"
#include "storetest/temp_dir.h"
#include "testing/fake_filesystem.h"

namespace {

using storetest::TempDir;
namespace fs = std::filesystem;

platform::FileSystem& disk() { return platform::RealFileSystem(); }

using Names = std::vector<std::string>;

// A file left under the old fixed temporary name is no save's own any more:
// it stays as it is, and a save leaves nothing of its own behind.
TEST(ReplaceFile, ReplacesWholeBesideAStaleTemporary) {
  TempDir dir;
  storetest::WriteAll(dir / "status.json", "old");
  storetest::WriteAll(dir / "status.json.tmp", "left by a crash");
  for (bool sync : {false, true}) {
    auto st = disk().ReplaceFile(dir / "status.json", sync ? "synced" : "new",
                                 {.mode = 0644, .sync = sync, .syncDir = sync});
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(storetest::ReadAll(dir / "status.json"), sync ? "synced" : "new");
  }
  EXPECT_EQ(storetest::Names(dir.path()), (Names{"status.json", "status.json.tmp"}));
  EXPECT_EQ(storetest::ReadAll(dir / "status.json.tmp"), "left by a crash");
}

// What saves of a path that were cut off at their rename left behind goes
// with the next save of that path, once it is older than any save takes;
// a save under way elsewhere and other files' temporaries stay.
TEST(ReplaceFile, RemovesItsPathsStaleTemporaries) {
  TempDir dir;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Left {
    const char* name;
    bool stale;
    bool stays;
  } left[] = {
      {"config.json.tmp.1f4a-3-9c0e77d2", true, false},
      {"config.json.tmp", true, false},  // as earlier versions named it
      {"config.json.tmp.1f4a-4-00000000", false, true},  // another save, under way now
      {"status.json.tmp.1f4a-5-00000000", true, true},   // another store's, for its own next save
      {"config.json.tmp.keep", true, true},               // not a name a save gives
  };
  for (const Left& l : left) {
    storetest::WriteAll(dir / l.name, "partial");
    if (l.stale) fs::last_write_time(dir / l.name, old);
  }
  ASSERT_TRUE(disk().ReplaceFile(dir / "config.json", "{}"));
  Names want{"config.json"};
  for (const Left& l : left)
    if (l.stays) want.push_back(l.name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(storetest::Names(dir.path()), want);
}

// Of the reparse points Windows files can carry, only symbolic links and
// junctions stand for another path; a cloud-sync placeholder or a
// deduplicated file is the file itself.
TEST(ReparseTag, OnlySymbolicLinksAndJunctionsAreLinks) {
  struct Case {
    uint32_t tag;
    const char* what;
    bool link;
  } cases[] = {
      {0xA000000C, "symbolic link", true},
      {0xA0000003, "junction (mount point)", true},
      {0x9000001A, "cloud files placeholder", false},
      {0x9000601A, "cloud files placeholder, another provider", false},
      {0x80000013, "data deduplication", false},
      {0x80000017, "compressed by the system (WOF)", false},
      {0x8000001B, "app execution alias", false},
      {0, "no tag", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsLinkReparseTag(c.tag), c.link) << c.what;
}

TEST(ReplaceFile, FailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  fs::create_directories(dir / "journal.json");  // a folder cannot be renamed over
  fs::create_directories(dir / "journal.json/x");
  auto st = disk().ReplaceFile(dir / "journal.json", "{}");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("rename " + (dir / "journal.json.tmp."), 0), 0u) << st.error().Message();
  EXPECT_NE(st.error().Message().find(" " + (dir / "journal.json") + ": "), std::string::npos)
      << st.error().Message();
  EXPECT_EQ(storetest::Names(dir.path()), (Names{"journal.json"}));

  auto missing = disk().ReplaceFile(dir / "no/such/file", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::IsNotExist(missing.error()));
}

TEST(ReplaceFile, TemporaryNamesAreTheSaveOwnAndKnownAgain) {
  const std::string a = platform::TemporaryPath("config.json"), b = platform::TemporaryPath("config.json");
  EXPECT_NE(a, b);
  for (const std::string& t : {a, b}) {
    EXPECT_TRUE(t.starts_with("config.json.tmp.")) << t;
    EXPECT_TRUE(platform::IsTemporaryName(t)) << t;
  }
  EXPECT_TRUE(platform::IsTemporaryName("0a1b.xml.tmp"));  // as earlier versions left it
  for (const char* other : {"0a1b.xml", "config.json", "notes.tmp.txt", "a.tmp.", "a.tmp.XYZ"})
    EXPECT_FALSE(platform::IsTemporaryName(other)) << other;
}

// One save's record: who wrote it, then a body whose length and letter
// tell a whole record from a torn or mixed one.
std::string record(int saver, int n) {
  std::string head = "saver " + std::to_string(saver) + " save " + std::to_string(n) + "\n";
  return head + std::string(16384, static_cast<char>('a' + saver));
}

bool wholeRecord(const std::string& data) {
  int saver = -1, n = -1;
  if (std::sscanf(data.c_str(), "saver %d save %d\n", &saver, &n) != 2 || saver < 0 || saver > 25) return false;
  return data == record(saver, n);
}

constexpr int kSaves = 150;
constexpr const char* kJob = "saver.job";  // in a saver's working folder: its number and the path

// Saves path kSaves times; every save must succeed.
void saveMany(const std::string& path, int saver) {
  for (int i = 0; i < kSaves; i++) {
    auto st = disk().ReplaceFile(path, record(saver, i));
    ASSERT_TRUE(st) << "saver " << saver << " save " << i << ": " << st.error().Message();
  }
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The saver's own part, when this program runs as one (started by the test
// below in a folder holding the job): it says it is ready, waits for the
// start and saves.
TEST(ReplaceFileSaver, SavesWhenStartedAsOne) {
  if (!storetest::Exists(kJob)) GTEST_SKIP() << "not a saver";
  int saver = 0;
  char path[4096] = {};
  ASSERT_EQ(std::sscanf(storetest::ReadAll(kJob).c_str(), "%d %4095[^\n]", &saver, path), 2);
  const std::string dir = base::filepath::Dir(path);
  ASSERT_TRUE(disk().CreateExclusive(base::filepath::Join(dir, "ready-" + std::to_string(saver)), 0644));
  ASSERT_TRUE(waitFor([&] { return storetest::Exists(base::filepath::Join(dir, "go")); }, std::chrono::seconds(120)));
  saveMany(path, saver);
}

// Several processes, and several threads in this one, save one file at the
// same moment (the panel saving settings while the service records a
// renewal): every save succeeds, a reader meanwhile only ever sees a whole
// record, and nothing is left beside the file.
TEST(ReplaceFile, ParallelSavesFromSeveralProcessesAndThreads) {
  TempDir dir;
  const std::string path = dir / "config.json";
  fs::create_directories(dir / "work");
  auto self = platform::ExecutablePath();
  ASSERT_TRUE(self) << self.error().Message();

  constexpr int kProcesses = 3, kThreads = 2;
  std::vector<std::unique_ptr<platform::Process>> children;
  for (int p = 0; p < kProcesses; p++) {
    const std::string work = dir / ("work/" + std::to_string(p));
    fs::create_directories(work);
    storetest::WriteAll(base::filepath::Join(work, kJob), std::to_string(p) + " " + path + "\n");
    auto child = platform::StartDetached(
        {.path = *self, .args = {"--gtest_filter=ReplaceFileSaver.SavesWhenStartedAsOne"}, .dir = work});
    ASSERT_TRUE(child) << child.error().Message();
    children.push_back(std::move(*child));
  }
  ASSERT_TRUE(waitFor(
      [&] {
        for (int p = 0; p < kProcesses; p++)
          if (!storetest::Exists(dir / ("ready-" + std::to_string(p)))) return false;
        return true;
      },
      std::chrono::seconds(120)))
      << "the savers did not start";

  std::atomic<bool> saving{true};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (saving.load()) {
      // A read may fail on Windows while a rename takes the name; what it
      // reads must be whole. It reads now and then, as the panel does: a
      // reader that never lets go would hold every rename off on Windows,
      // where a file open elsewhere cannot be replaced.
      if (auto data = disk().ReadFile(path); data && !wholeRecord(*data)) torn++;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(disk().CreateExclusive(dir / "go", 0644));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) threads.emplace_back(saveMany, path, kProcesses + t);
  for (auto& t : threads) t.join();
  for (size_t p = 0; p < children.size(); p++) {
    auto code = children[p]->Wait();
    ASSERT_TRUE(code) << code.error().Message();
    EXPECT_EQ(*code, 0) << "saver " << p << " had a failed save";
  }
  saving = false;
  reader.join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(wholeRecord(storetest::ReadAll(path)));
  fs::remove_all(dir / "work");
  for (int p = 0; p < kProcesses; p++) fs::remove(dir / ("ready-" + std::to_string(p)));
  fs::remove(dir / "go");
  EXPECT_EQ(storetest::Names(dir.path()), (Names{"config.json"}));
}

TEST(CreateExclusive, RefusesAnExistingName) {
  TempDir dir;
  ASSERT_TRUE(disk().CreateExclusive(dir / "resend-A-1-2.req", 0600).has_value());
  EXPECT_EQ(fs::file_size(dir / "resend-A-1-2.req"), 0u);
  auto again = disk().CreateExclusive(dir / "resend-A-1-2.req", 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(platform::IsExist(again.error()));
  EXPECT_EQ(again.error().Message(), "open " + (dir / "resend-A-1-2.req") + ": file exists");
}

TEST(OpenWrite, Modes) {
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
}

// The identity is the file's own whichever name reaches it; times and
// sizes come with the listing too.
TEST(Stat, TypesIdentityAndTimes) {
  TempDir dir;
  storetest::WriteAll(dir / "a.DBF", "12345");
  fs::create_directories(dir / "sub");
  fs::create_hard_link(dir / "a.DBF", dir / "hard.DBF");

  auto a = disk().Stat(dir / "a.DBF");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_TRUE(a->IsRegular());
  EXPECT_EQ(a->size, 5);
  EXPECT_GT(a->modNanos, 0);
  EXPECT_GE(a->changeNanos, a->modNanos);
  EXPECT_NE(a->id, platform::FileId{});
  EXPECT_EQ(disk().Stat(dir / "hard.DBF")->id, a->id);
  EXPECT_NE(disk().Stat(dir / "sub")->id, a->id);
  EXPECT_TRUE(disk().Stat(dir / "sub")->IsDir());
  EXPECT_TRUE(disk().Lstat(dir / "sub")->IsDir());

  auto list = disk().ListDir(dir.path());
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<std::pair<std::string, platform::FileType>> got;
  for (const auto& e : *list) {
    EXPECT_TRUE(e.statOk) << e.name;
    got.emplace_back(e.name, e.stat.type);
    if (e.name == "a.DBF") {
      EXPECT_EQ(e.stat.size, 5);
      EXPECT_EQ(e.stat.modNanos, a->modNanos);
      EXPECT_EQ(e.stat.id, a->id);
    }
  }
  using T = platform::FileType;
  EXPECT_EQ(got, (std::vector<std::pair<std::string, T>>{
                     {"a.DBF", T::kRegular}, {"hard.DBF", T::kRegular}, {"sub", T::kDir}}));

  auto none = disk().Stat(dir / "none");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "stat " + (dir / "none") + ": no such file or directory");
  EXPECT_TRUE(base::IsNotExist(none.error()));
  EXPECT_EQ(disk().Lstat(dir / "none").error().Message(), "lstat " + (dir / "none") + ": no such file or directory");
  EXPECT_EQ(disk().ListDir(dir / "none").error().Message(), "open " + (dir / "none") + ": no such file or directory");
}

TEST(ReadFile, AFolderIsRefused) {
  TempDir dir;
  storetest::WriteAll(dir / "real.json", "{}");
  fs::create_directories(dir / "dir.json");

  EXPECT_EQ(disk().ReadFile(dir / "real.json").value(), "{}");
  EXPECT_TRUE(disk().CheckOpen(dir / "real.json"));
  const std::string want = "open " + (dir / "dir.json") + ": not a regular file";
  EXPECT_EQ(disk().OpenRead(dir / "dir.json").error().Message(), want);
  EXPECT_EQ(disk().CheckOpen(dir / "dir.json").error().Message(), want);
  EXPECT_EQ(disk().ReadFile(dir / "dir.json").error().Message(), "read " + (dir / "dir.json") + ": is a directory");

  auto f = disk().OpenRead(dir / "real.json", {.noFollow = true});
  ASSERT_TRUE(f) << f.error().Message();
  char buf[8];
  EXPECT_EQ((*f)->ReadAt(buf, sizeof buf, 1).value(), 1u);
  EXPECT_EQ(buf[0], '}');
  EXPECT_EQ((*f)->Size().value(), 2u);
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
