// The console of a command prompt shows what the programs print as UTF-8.
#include <windows.h>
// windows.h names the system's ReplaceFileA/W so; the file system's member keeps its name.
#undef ReplaceFile

#include <gtest/gtest.h>

#include "platform/console.h"

namespace {

TEST(Console, AConsoleShowsUtf8AndARedirectionIsLeftAlone) {
  // Run by the test runner, standard output is a pipe: nothing changes.
  const UINT before = GetConsoleOutputCP();
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode) && !GetConsoleMode(err, &mode)) {
    platform::UseUtf8Console();
    EXPECT_EQ(GetConsoleOutputCP(), before);
  }

  // A console as a command prompt gives one, in an OEM code page.
  if (!AllocConsole() && GetLastError() != ERROR_ACCESS_DENIED) GTEST_SKIP() << "no console here";
  HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (con == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console output here: " << GetLastError();
  ASSERT_TRUE(SetConsoleOutputCP(850)) << GetLastError();
  SetStdHandle(STD_OUTPUT_HANDLE, con);
  platform::UseUtf8Console();
  const UINT shown = GetConsoleOutputCP();
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  CloseHandle(con);
  EXPECT_EQ(shown, static_cast<UINT>(CP_UTF8));
}

}  // namespace
