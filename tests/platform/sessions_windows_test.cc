// Sessions and processes on the terminal server's own lists. Wine lists no
// signed-in session, so which sessions get a window is tested through the
// session table double elsewhere.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/sessions.h"
#include "storetest/temp_dir.h"

namespace platform {
namespace {

TEST(SessionsWindows, TheProcessSnapshotHoldsThisProgramInItsSession) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full(path, n);
  std::wstring base = full.substr(full.find_last_of(L'\\') + 1);
  std::string me(base.begin(), base.end());  // the test program's name is ASCII
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));

  auto procs = SystemSessions().Processes();
  ASSERT_TRUE(procs) << procs.error().Message();
  auto found = std::find_if(procs->begin(), procs->end(), [&](const ProcessEntry& p) { return p.name == me; });
  ASSERT_NE(found, procs->end()) << me;
  EXPECT_EQ(found->session, session);

  EXPECT_TRUE(SystemSessions().List());
}

// Wine hands out the caller's own token for any session, which is enough
// to see the command line, the working folder and the user's environment
// reach the started program.
TEST(SessionsWindows, StartsAProgramWithTheUsersEnvironmentInItsFolder) {
  storetest::TempDir dir;
  std::string marks = dir / "started.txt";
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  std::string cmd = std::filesystem::path(std::wstring(sys, n)).string() + "\\cmd.exe";
  auto st = SystemSessions().StartInSession(session, cmd, {"/c", "cd > started.txt & echo %USERNAME%>> started.txt"},
                                            dir.path());
  ASSERT_TRUE(st) << st.error().Message();
  std::string got;
  for (int i = 0; i < 100 && got.find('\n') == got.rfind('\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = storetest::ReadAll(marks);
  }
  char user[256];
  DWORD len = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &len));
  EXPECT_EQ(got, std::filesystem::path(dir.path()).string() + "\r\n" + user + "\r\n");
}

}  // namespace
}  // namespace platform
