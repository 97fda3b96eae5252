// What only Windows does: a file held by another opener, the retried
// replacement, UTF-16 names and the path rules (drive letters, either
// separator, names without regard to case).
#include <windows.h>
// windows.h names the system's ReplaceFileA/W so; our member keeps its name.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/path.h"
#include "platform/filesystem.h"
#include "platform/win32_windows.h"
#include "storetest/temp_dir.h"

namespace {

using storetest::TempDir;
namespace fs = std::filesystem;

platform::FileSystem& real() { return platform::RealFileSystem(); }

// The file opened as another program would, with the sharing it allows.
HANDLE hold(const std::string& path, DWORD access, DWORD share) {
  HANDLE h = CreateFileW(platform::Widen(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
  return h;
}

// An estimating system still writing an export holds it without read
// sharing: the open check says busy at once, and says nothing once the
// writer lets readers in or is done.
TEST(CheckOpen, AWriterThatSharesNoReadingIsBusy) {
  TempDir dir;
  const std::string path = dir / "A.ENV";
  storetest::WriteAll(path, "x");

  HANDLE writer = hold(path, GENERIC_WRITE, 0);
  auto busy = real().CheckOpen(path);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().Message(), "open " + path + ": device or resource busy");
  EXPECT_FALSE(real().ReadFile(path));
  CloseHandle(writer);

  writer = hold(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_TRUE(real().CheckOpen(path));
  EXPECT_EQ(real().ReadFile(path).value(), "x");
  CloseHandle(writer);
}

// A reader that did not allow deletion blocks the rename for as long as it
// holds the file; the replacement waits a short while for it, then gives up
// with the old content in place and no temporary file left.
TEST(ReplaceFile, RetriesWhileAReaderHoldsTheTarget) {
  TempDir dir;
  const std::string path = dir / "status.json";
  storetest::WriteAll(path, "old");

  HANDLE reader = hold(path, GENERIC_READ, FILE_SHARE_READ);
  std::thread release([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CloseHandle(reader);
  });
  auto st = real().ReplaceFile(path, "new", {.sync = true});
  release.join();
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(storetest::ReadAll(path), "new");

  reader = hold(path, GENERIC_READ, FILE_SHARE_READ);
  auto held = real().ReplaceFile(path, "newer");
  CloseHandle(reader);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().Message().starts_with("rename " + path + ".tmp.")) << held.error().Message();
  EXPECT_NE(held.error().Message().find(" " + path + ": "), std::string::npos) << held.error().Message();
  EXPECT_EQ(storetest::ReadAll(path), "new");
  EXPECT_EQ(storetest::Names(dir.path()), std::vector<std::string>{"status.json"});
}

TEST(ListDir, NamesComeBackAsUtf8) {
  TempDir dir;
  const std::string name = "Sch\xC3\xA4tzung \xE2\x82\xAC.ENV";
  ASSERT_TRUE(real().CreateExclusive(dir / name, 0644));
  auto list = real().ListDir(dir.path());
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, name);
  EXPECT_TRUE((*list)[0].stat.IsRegular());
  EXPECT_EQ((*list)[0].stat.id, real().Stat(dir / name)->id);
  EXPECT_NE((*list)[0].stat.id.volume, 0u);
}

// Gives path a reparse point of tag carrying a few bytes of its own, as a
// cloud-sync or deduplication filter does; false where the file system
// does not take one of that tag.
bool makeReparsePoint(const std::string& path, DWORD tag) {
  HANDLE h = CreateFileW(platform::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  struct {
    DWORD tag;
    WORD length;
    WORD reserved;
    GUID guid;
    BYTE data[8];
  } buf{tag, 8, 0, {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}}, {'p', 'l', 'a', 'c', 'e', 'h', 'l', 'd'}};
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buf, sizeof buf, nullptr, 0, &got, nullptr);
  CloseHandle(h);
  return ok;
}

// Only a symbolic link (or a junction) is a link; a file that another
// kind of reparse point stands on is the file it looks like, and an
// export written to a synced folder is seen, listed and read.
TEST(FileTypes, OnlySymbolicLinksAndJunctionsAreLinks) {
  TempDir dir;
  storetest::WriteAll(dir / "12345.ENV", "envelope");
  auto list = real().ListDir(dir.path());
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_TRUE((*list)[0].stat.IsRegular());
  // Where a symbolic link can be made and is listed (Wine makes some it
  // does not list), it is a link and is not followed.
  if (CreateSymbolicLinkW(platform::Widen(dir / "12345.LIN").c_str(), platform::Widen(dir / "12345.ENV").c_str(), 0)) {
    list = real().ListDir(dir.path());
    ASSERT_TRUE(list) << list.error().Message();
    if (list->size() == 2) {
      EXPECT_TRUE((*list)[1].stat.IsLink()) << (*list)[1].name;
      EXPECT_TRUE(real().Lstat(dir / "12345.LIN")->IsLink());
      EXPECT_FALSE(real().OpenRead(dir / "12345.LIN", {.noFollow = true}));
    }
  }
  // A placeholder's tag: where the file system takes it, the file stays a file.
  if (!makeReparsePoint(dir / "12345.ENV", 0x9000001A)) GTEST_SKIP() << "no reparse point of another tag here";
  list = real().ListDir(dir.path());
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_TRUE((*list)[0].stat.IsRegular()) << static_cast<int>((*list)[0].stat.type);
  EXPECT_TRUE(real().Lstat(dir / "12345.ENV")->IsRegular());
}

TEST(SameFolderResolved, WindowsPathRules) {
  TempDir dir;
  fs::create_directories(dir / "Export/sub");
  fs::create_directories(dir / "other");
  const std::string root = base::filepath::Clean(dir.path());
  std::string upper = root;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct {
    std::string a, b;
    bool want;
  } cases[] = {
      {root + "\\Export", root + "/export", true},                 // either separator, any case
      {upper + "\\EXPORT\\SUB\\..", root + "\\Export", true},
      {root + "\\export\\new\\out", upper + "/EXPORT/NEW/OUT", true},  // not made yet
      {root + "\\Export\\sub", root + "\\Export", false},
      {root + "\\other", root + "\\Export", false},
  };
  for (const auto& c : cases) {
    auto same = platform::SameFolderResolved(real(), c.a, c.b);
    ASSERT_TRUE(same) << c.a << ": " << same.error().Message();
    EXPECT_EQ(*same, c.want) << c.a << " vs " << c.b;
  }

  auto resolved = real().ResolvePath(root + "/Export/sub/x/y");
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_TRUE(base::filepath::SameText(*resolved, root + "\\Export\\sub\\x\\y")) << *resolved;
  EXPECT_EQ(resolved->find('/'), std::string::npos) << *resolved;
  EXPECT_EQ((*resolved)[1], ':') << *resolved;
}

// Every drive letter from C to Z whose root is a folder, in the order of
// the letters, whatever kind of drive it is (a USB stick or a card as well
// as a disk or a share).
TEST(DriveRoots, EveryDriveLetterFromCToZThatIsAFolder) {
  std::vector<std::string> folders;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string root{letter, ':', '\\'};
    DWORD attrs = GetFileAttributesW(platform::Widen(root).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) folders.push_back(root);
  }
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(real().DriveRoots(), folders);
}

}  // namespace
