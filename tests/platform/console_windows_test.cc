// The console of a command prompt shows what the programs print as UTF-8.
#include <windows.h>
// windows.h names the system's ReplaceFileA/W so; the file system's member keeps its name.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <iostream>
#include <string>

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
  if (!AllocConsole() && GetLastError() != ERROR_ACCESS_DENIED)
    GTEST_SKIP() << "no console here (Wine gives a program one only on a terminal; the utf8_console test runs the "
                    "agent on one)";
  HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (con == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console output here: " << GetLastError();
  ASSERT_TRUE(SetConsoleOutputCP(850)) << GetLastError();
  SetStdHandle(STD_OUTPUT_HANDLE, con);
  platform::UseUtf8Console();
  const UINT codePage = GetConsoleOutputCP();
  // What std::cout writes is on the screen as its characters, also when a
  // character is split over two writes.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(con, &info);
  COORD at = info.dwCursorPosition;
  std::cout << "caf\xC3\xA9 \xE2\x82" << std::flush << "\xAC euro \xC5\x92" << std::flush;
  wchar_t screen[14] = {};
  DWORD read = 0;
  ReadConsoleOutputCharacterW(con, screen, 13, at, &read);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  CloseHandle(con);
  EXPECT_EQ(codePage, static_cast<UINT>(CP_UTF8));
  EXPECT_EQ(std::wstring(screen, read), L"caf\u00E9 \u20AC euro \u0152");
}

}  // namespace
