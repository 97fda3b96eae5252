#include "agent/watch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storetest/temp_dir.h"
#include "testing/fake_drives.h"

namespace agent {
namespace {

// What a service that waits for its export folder says: a drive letter it
// does not have (a user's mapped drive) is named as such, not as a folder
// that is not found.
TEST(FolderAbsent, SaysWhyTheFolderIsNotThere) {
  storetest::TempDir tmp;
  std::filesystem::create_directories(tmp / "ems");
  platform::FakeDrives drives;
  drives.missing = "M:";
  struct Case {
    std::string folder;
    std::string want;
  } cases[] = {
      {tmp / "ems", ""},
      {tmp / "nowhere", "directory not found: " + (tmp / "nowhere")},
      {"M:\\CCC\\EMS",
       "drive M: is not there for this program, so M:\\CCC\\EMS cannot be read: a drive mapped in a user's session "
       "is not seen by the background service; choose the folder by its network path (\\\\server\\share\\...) in "
       "Halvern Torvik Connect"},
  };
  for (const Case& c : cases) {
    auto why = folderAbsent(c.folder, drives);
    ASSERT_TRUE(why.has_value()) << why.error().Message();
    EXPECT_EQ(*why, c.want) << c.folder;
  }
  // A command run says the same, without the hint to search the machine.
  std::ostringstream err;
  auto refused = watchDir("M:\\CCC\\EMS", err, drives);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), cases[2].want);
}

}  // namespace
}  // namespace agent
