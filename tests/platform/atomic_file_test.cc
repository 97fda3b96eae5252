/*
 * Tests platform::ReplaceFile and platform::CreateExclusive against files in a fresh TempDir. Each
 * test plants a hostile or impossible situation first: a link at the temporary name, a non-empty
 * folder at the target, a missing parent, an existing name or a dangling link. It then checks both
 * the returned outcome and what is left on disk.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storetest/temp_dir.h"

namespace {

using storetest::TempDir;
namespace fs = std::filesystem;

TEST(ReplaceFile, ReplacesWholeAndNeverWritesThroughAPlantedLink) {
  TempDir dir;
  const std::string target = dir / "victim";
  storetest::WriteAll(target, "precious");
  storetest::WriteAll(dir / "status.json", "old");
  fs::create_symlink(target, dir / "status.json.tmp");

  // Runs once without syncing and once with file and folder sync, each replacing the previous
  // content.
  for (bool sync : {false, true}) {
    auto st = platform::ReplaceFile(dir / "status.json", sync ? "synced" : "new",
                                    {.mode = 0644, .sync = sync, .syncDir = sync});
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(storetest::ReadAll(dir / "status.json"), sync ? "synced" : "new");
  }
  EXPECT_EQ(storetest::ReadAll(target), "precious");
  EXPECT_FALSE(storetest::Exists(dir / "status.json.tmp"));
}

TEST(ReplaceFile, FailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  // The child "x" keeps the folder non-empty, so renaming the temporary over it has to fail.
  fs::create_directories(dir / "journal.json");  // a folder cannot be renamed over
  fs::create_directories(dir / "journal.json/x");
  auto st = platform::ReplaceFile(dir / "journal.json", "{}");
  ASSERT_FALSE(st.has_value());
  // rfind from position 0 returning 0 means the message starts with "rename <tmp> <target>".
  EXPECT_EQ(st.error().Message().rfind("rename " + (dir / "journal.json.tmp") + " " + (dir / "journal.json"), 0),
            0u)
      << st.error().Message();
  EXPECT_FALSE(storetest::Exists(dir / "journal.json.tmp"));

  // The parent folders do not exist, so the failure must be classed as not-exist.
  auto missing = platform::ReplaceFile(dir / "no/such/file", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::IsNotExist(missing.error()));
}

TEST(CreateExclusive, RefusesAnyExistingNameLinksIncluded) {
  TempDir dir;
  ASSERT_TRUE(platform::CreateExclusive(dir / "resend-A-1-2.req", 0600).has_value());
  EXPECT_EQ(fs::file_size(dir / "resend-A-1-2.req"), 0u);
  auto again = platform::CreateExclusive(dir / "resend-A-1-2.req", 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(platform::IsExist(again.error()));

  // The link dangles; refusing it must not create its target either.
  fs::create_symlink(dir / "elsewhere", dir / "link.req");
  auto link = platform::CreateExclusive(dir / "link.req", 0600);
  ASSERT_FALSE(link.has_value());
  EXPECT_FALSE(storetest::Exists(dir / "elsewhere"));
}

}  // namespace
