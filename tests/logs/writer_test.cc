#include "logs/writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/filesystem.h"
#include "base/path.h"
#include "storetest/temp_dir.h"

namespace {

using namespace std::chrono;
using storetest::TempDir;

// A clock that starts at 2026-05-01 10:15:00 UTC and moves one second per call.
logs::Clock ticking() {
  auto t = std::make_shared<system_clock::time_point>(sys_days{year{2026} / 5 / 1} + 10h + 15min);
  return [t] {
    auto now = *t;
    *t += 1s;
    return now;
  };
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  auto list = platform::RealFileSystem().ListDir(dir);
  for (const auto& e : *list) names.push_back(e.name);
  return names;
}

TEST(LogWriter, RotatesBeforeAWriteThatWouldPassTheLimit) {
  struct Case {
    int64_t existing;
    size_t write;
    bool rotates;
  } cases[] = {
      {4194000, 400, true},   // 4,194,400 > 4 MiB
      {4193904, 400, false},  // exactly 4 MiB stays
      {100, 5 << 20, true},   // an oversized write goes whole into a fresh file
      {0, 5 << 20, false},    // an empty file is fresh already
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir / "logs");
    storetest::WriteAll(dir / "logs/ostrel.log", std::string(c.existing, 'o'));
    auto w = logs::Open(dir.path(), ticking());
    ASSERT_TRUE(w.has_value());
    std::string line(c.write - 1, 'n');
    line += '\n';
    ASSERT_EQ((*w)->Write(line).value_or(0), c.write);
    std::string current = storetest::ReadAll((*w)->Path());
    if (c.rotates) {
      EXPECT_EQ(current, line) << c.existing;
      EXPECT_EQ(storetest::ReadAll(dir / "logs/ostrel-20260501-101500.log"), std::string(c.existing, 'o'));
    } else {
      EXPECT_EQ(current.size(), c.existing + c.write) << c.existing;
      EXPECT_EQ(listing(dir / "logs"), std::vector<std::string>{"ostrel.log"});
    }
  }
}

// A rotation that cannot rename the log (under Windows: a program holding it
// without letting it be renamed; here a folder in the way) leaves it in
// place to be written on, and is tried again a minute later, not on every
// line.
TEST(LogWriter, AFailedRotationIsTriedAgainLaterNotOnEveryLine) {
  TempDir dir;
  std::filesystem::create_directories(dir / "logs/ostrel-20260501-101500.log/in-the-way");
  storetest::WriteAll(dir / "logs/ostrel.log", std::string(4194000, 'o'));
  auto t = std::make_shared<system_clock::time_point>(sys_days{year{2026} / 5 / 1} + 10h + 15min);
  auto w = logs::Open(dir.path(), [t] { return *t; });
  ASSERT_TRUE(w.has_value());
  const std::string line(399, 'n');
  ASSERT_TRUE((*w)->Write(line + "\n").has_value());
  // The way is clear now, but the next try waits its minute.
  std::filesystem::remove_all(dir / "logs/ostrel-20260501-101500.log");
  ASSERT_TRUE((*w)->Write(line + "\n").has_value());
  EXPECT_EQ(listing(dir / "logs"), std::vector<std::string>{"ostrel.log"});
  EXPECT_EQ(storetest::ReadAll((*w)->Path()).size(), 4194000u + 800);
  *t += 61s;
  ASSERT_TRUE((*w)->Write(line + "\n").has_value());
  EXPECT_EQ(storetest::ReadAll((*w)->Path()), line + "\n");
  EXPECT_EQ(storetest::ReadAll(dir / "logs/ostrel-20260501-101601.log").size(), 4194000u + 800);
}

TEST(LogWriter, KeepsTheFiveNewestRotationsOfItsOwnLogOnly) {
  TempDir dir;
  auto w = logs::Open(dir.path(), ticking());
  ASSERT_TRUE(w.has_value());
  storetest::WriteAll(dir / "logs/window-20200101-000000.log", "other log");
  storetest::WriteAll(dir / "logs/ostrel-notes.txt", "not a log");
  const std::string big(3 << 20, 'x');
  for (int i = 0; i < 8; ++i) ASSERT_TRUE((*w)->Write(big).has_value());  // seven rotations
  EXPECT_EQ(listing(dir / "logs"), (std::vector<std::string>{
                                       "ostrel-20260501-101502.log",
                                       "ostrel-20260501-101503.log",
                                       "ostrel-20260501-101504.log",
                                       "ostrel-20260501-101505.log",
                                       "ostrel-20260501-101506.log",
                                       "ostrel-notes.txt",
                                       "ostrel.log",
                                       "window-20200101-000000.log",
                                   }));
  EXPECT_EQ(storetest::ReadAll((*w)->Path()), big);
}

TEST(LogWriter, TailAndWritesAfterClose) {
  TempDir dir;
  auto w = logs::OpenNamed(dir.path(), "window.log");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ((*w)->Dir(), dir / "logs");
  EXPECT_EQ((*w)->Path(), (dir / "logs") + base::filepath::kSeparator + "window.log");
  ASSERT_TRUE((*w)->Write("first line\nsecond\n").has_value());
  EXPECT_EQ((*w)->Tail(7), "second\n");
  EXPECT_EQ((*w)->Tail(1000), "first line\nsecond\n");
  ASSERT_TRUE((*w)->Close().has_value());
  EXPECT_EQ((*w)->Write("dropped\n").value_or(0), 8u);
  EXPECT_EQ(storetest::ReadAll((*w)->Path()), "first line\nsecond\n");
}

// Someone deletes the log (or its folder) or moves it aside while the
// program runs: the next line makes the log again, where before every
// later line went into a file no name reached.
TEST(LogWriter, ALogDeletedOrMovedAsideIsMadeAgain) {
  struct Case {
    const char* what;
    void (*act)(const std::string& logsDir);
    const char* aside;  // where the earlier lines are now, if anywhere
  } cases[] = {
#ifndef _WIN32
      // Wine never takes the name of a file that is open away (nor the
      // folder it lies in); Windows 10 takes it at once.
      {"deleted", [](const std::string& d) { std::filesystem::remove(d + "/ostrel.log"); }, nullptr},
      {"its folder deleted", [](const std::string& d) { std::filesystem::remove_all(d); }, nullptr},
#endif
      {"moved aside", [](const std::string& d) { std::filesystem::rename(d + "/ostrel.log", d + "/old.log"); },
       "old.log"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto w = logs::Open(dir.path(), ticking());
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE((*w)->Write("before\n").has_value());
    c.act(dir / "logs");
    ASSERT_TRUE((*w)->Write("after\n").has_value()) << c.what;
    ASSERT_TRUE((*w)->Write("and on\n").has_value()) << c.what;
    EXPECT_EQ(storetest::ReadAll((*w)->Path()), "after\nand on\n") << c.what;
    EXPECT_EQ((*w)->Tail(100), "after\nand on\n") << c.what;
    if (c.aside) EXPECT_EQ(storetest::ReadAll(dir / "logs" + "/" + c.aside), "before\n") << c.what;
    ASSERT_TRUE((*w)->Close().has_value());
  }
}

TEST(LogWriter, OpenFailsWhenTheFolderCannotBeMade) {
  TempDir dir;
  storetest::WriteAll(dir / "service", "a file where the folder should be");
  auto w = logs::Open(dir / "service");
  ASSERT_FALSE(w.has_value());
  const std::string logsDir = (dir / "service") + base::filepath::kSeparator + "logs";
  EXPECT_EQ(w.error().Message().rfind("creating " + logsDir + ": ", 0), 0u)
      << w.error().Message();
}

TEST(LogStamps, AreUTCToTheSecond) {
  auto t = sys_days{year{2026} / 1 / 2} + 3h + 4min + 5s + 678ms;
  EXPECT_EQ(logs::StampUTC(t), "2026-01-02T03:04:05Z");
  EXPECT_EQ(logs::CompactUTC(t), "20260102-030405");
}

}  // namespace
