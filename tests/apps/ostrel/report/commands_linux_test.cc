// The report command's refusal of the export folder reached through a
// link to it (links to folders are a Linux matter here).
#include <filesystem>

#include <gtest/gtest.h>

#include "apps/ostrel/report/refusal.h"
#include "apps/ostrel/run_command.h"
#include "storetest/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(Report, RefusesTheExportFolderThroughALink) {
  storetest::TempDir tmp;
  std::string ems = tmp / "ems";
  fs::create_directories(ems + "/sub");
  fs::create_directory_symlink(ems, tmp / "link");
  clitest::Outcome r = clitest::run({"report", "-quiet", "0s", "-out", tmp / "link/r.txt", ems});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, reporttest::reportRefusal(ems));
  clitest::Outcome viaLink = clitest::run({"report", "-quiet", "0s", "-out-dir", tmp / "link", ems});
  EXPECT_EQ(viaLink.code, 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(ems), fs::directory_iterator()), 1);  // only "sub"
}

}  // namespace
}  // namespace ostrel
