// install-update on a real package: the agent hands an MSI of our own
// (made with wixl when the tests are built) to the system's msiexec, which
// installs it, and the outcome lands in the update record.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "run_command.h"
#include "storetest/temp_dir.h"
#include "update/state.h"
#include "wintest/run_command.h"

namespace ostrel {
namespace {

TEST(InstallUpdateWindows, HandsARealPackageToMsiexecAndRecordsTheOutcome) {
  const char* msi = std::getenv("OSTREL_TEST_MSI");
  ASSERT_NE(msi, nullptr) << "the test package's path is set by the build";
  storetest::TempDir dir;
  std::string updates = wintest::FullPath(dir.path());

  auto r = clitest::run({"install-update", "-msi", wintest::FullPath(msi), "-version", "2026.12.16", "-dir", updates});
  EXPECT_EQ(r.code, 0) << r.err;

  update::State record = update::LoadState(updates);
  EXPECT_EQ(record.Version, "2026.12.16");
  EXPECT_EQ(record.Result, "installed") << record.Detail;
  EXPECT_EQ(record.ExitCode, 0);
  EXPECT_EQ(record.Attempts, 1);
  EXPECT_GT(record.InstallerPid, 0);
  EXPECT_EQ(record.Log, updates + "\\install-2026.12.16.log");
  EXPECT_GT(std::filesystem::file_size(record.Log), 0u) << "msiexec wrote no verbose log";

  wchar_t programs[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"ProgramW6432", programs, MAX_PATH);
  if (n == 0) n = GetEnvironmentVariableW(L"ProgramFiles", programs, MAX_PATH);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(std::wstring(programs, n)) / "Ostrel update test" /
                                      "payload.txt"));
}

}  // namespace
}  // namespace ostrel
