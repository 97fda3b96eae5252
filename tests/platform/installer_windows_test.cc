// The Windows Installer on a real package: an MSI of our own (made with
// wixl when the tests are built) handed to the system's msiexec, which
// installs it; and the installer's mutex seen while someone holds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/installer.h"
#include "platform/installer_lock.h"
#include "storetest/temp_dir.h"
#include "wintest/run_command.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Prefers ProgramW6432, which names the 64-bit Program Files folder even in a 32-bit process, and
// falls back to ProgramFiles. The path is built from the character count the call returned.
fs::path programFiles() {
  wchar_t dir[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"ProgramW6432", dir, MAX_PATH);
  if (n == 0) n = GetEnvironmentVariableW(L"ProgramFiles", dir, MAX_PATH);
  return fs::path(std::wstring(dir, n));
}

TEST(InstallerWindows, MsiexecInstallsARealPackageAndLogsIt) {
  const char* msi = std::getenv("OSTREL_TEST_MSI");
  ASSERT_NE(msi, nullptr) << "the test package's path is set by the build";
  storetest::TempDir dir;
  const fs::path installed = programFiles() / "Ostrel update test" / "payload.txt";
  std::error_code ec;
  // A copy left by an earlier run is removed first, and any error is ignored. The exists check
  // below can then only pass if this installation wrote the file.
  fs::remove(installed, ec);

  InstallerRun run;
  run.package = wintest::FullPath(msi);
  run.log = wintest::FullPath(dir / "install.log");
  int pid = 0;
  // onStart receives the installer's process id once it has started; the test only checks that the
  // id is positive.
  run.onStart = [&](int p) { pid = p; };
  auto code = RunInstaller(run);
  ASSERT_TRUE(code) << code.error().Message();
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(InstallerSucceeded(*code));
  EXPECT_GT(pid, 0);
  EXPECT_GT(fs::file_size(run.log, ec), 0u) << "msiexec wrote no verbose log";
  EXPECT_TRUE(fs::exists(installed));
  EXPECT_FALSE(InstallerBusy()) << "the installer's mutex outlived the installation";
}

// msiexec runs to its end on a file that is not a package. RunInstaller still succeeds, and the
// failure shows only in the exit code it returns.
TEST(InstallerWindows, ABrokenPackageIsAFailureCodeNotAnError) {
  storetest::TempDir dir;
  storetest::WriteAll(dir / "broken.msi", "not a package");
  InstallerRun run;
  run.package = wintest::FullPath(dir / "broken.msi");
  run.log = wintest::FullPath(dir / "install.log");
  auto code = RunInstaller(run);
  ASSERT_TRUE(code) << code.error().Message();
  EXPECT_NE(*code, 0u);
  EXPECT_FALSE(InstallerSucceeded(*code));
}

TEST(InstallerWindows, TheCodesOfTheWindowsInstaller) {
  EXPECT_TRUE(InstallerSucceeded(3010));  // installed, restart left undone
  EXPECT_TRUE(InstallerBusyCode(1618));
  EXPECT_FALSE(InstallerSucceeded(1618));
  EXPECT_FALSE(InstallerSucceeded(1603));
}

TEST(InstallerWindows, BusyWhileTheInstallersMutexExists) {
  EXPECT_FALSE(InstallerBusy());
  // Owning the named mutex stands in for an installation in progress. InstallerBusy must see it
  // while it is held and stop seeing it once the only handle is closed.
  HANDLE held = CreateMutexW(nullptr, TRUE, L"Global\\_MSIExecute");
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(InstallerBusy());
  ReleaseMutex(held);
  CloseHandle(held);
  EXPECT_FALSE(InstallerBusy());
}

}  // namespace
}  // namespace platform
