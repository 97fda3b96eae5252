// The Linux sessions over a stand-in loginctl placed first on PATH.
#include "platform/sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/host.h"
#include "storetest/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char kLoginctl[] = R"(#!/bin/sh
case "$1" in
list-sessions)
  printf '      2 65534 nobody seat0 tty2\n     c1   120 gdm    seat0 tty1\n      5  1001 bob    -     pts/0\n      7  1002 carol  seat0 tty3\n      9  1003 dave   seat0 tty4\n' ;;
show-session)
  case "$2" in
  2) printf 'Type=x11\nState=active\nClass=user\nUser=65534\nDisplay=:0\n' ;;
  5) printf 'Type=tty\nState=active\nClass=user\nUser=1001\nDisplay=\n' ;;
  7) printf 'Type=wayland\nState=online\nClass=user\nUser=1002\nDisplay=\n' ;;
  9) printf 'Type=x11\nState=closing\nClass=user\nUser=1003\nDisplay=:1\n' ;;
  *) echo "Failed to get session: No session '$2' known" >&2; exit 1 ;;
  esac ;;
*) exit 2 ;;
esac
)";

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("PATH");
    saved_ = old ? old : "";
    fs::create_directories(bin());
    storetest::WriteAll(bin() + "/loginctl", kLoginctl);
    // owner_all includes the execute bit, without which the shell script could not be run.
    fs::permissions(bin() + "/loginctl", fs::perms::owner_all);
    ::setenv("PATH", (bin() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_.c_str(), 1); }
  std::string bin() { return tmp_ / "bin"; }

  storetest::TempDir tmp_;
  std::string saved_;
};

TEST_F(SessionsTest, ListsGraphicalUserSessionsWithTheirStates) {
  auto sessions = platform::SystemSessions().List();
  ASSERT_TRUE(sessions) << sessions.error().Message();
  // Of the listed sessions, only 2 and 7 are kept. Active maps to kSessionActive and online maps
  // to kSessionDisconnected.
  EXPECT_EQ(*sessions, (std::map<uint32_t, uint32_t>{{2, platform::kSessionActive},
                                                     {7, platform::kSessionDisconnected}}));
}

TEST_F(SessionsTest, SeesThisProcess) {
  auto procs = platform::SystemSessions().Processes();
  ASSERT_TRUE(procs) << procs.error().Message();
  auto self = platform::ExecutablePath();
  ASSERT_TRUE(self);
  std::string name = fs::path(*self).filename().string();
  bool found = false;
  // Processes must include this test binary, matched by its file name alone.
  for (const auto& p : *procs) found = found || p.name == name;
  EXPECT_TRUE(found) << name;
}

TEST_F(SessionsTest, StartsTheProgramAsTheSessionUserWithAFreshEnvironment) {
  // Without root, starting a program in another user's session must fail with ErrPrivilegeNotHeld;
  // the rest of the test needs root.
  if (::geteuid() != 0) {
    auto st = platform::SystemSessions().StartInSession(2, "/bin/true", {}, "/");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(platform::ErrPrivilegeNotHeld()));
    return;
  }
  ::chmod(tmp_.path().c_str(), 0755);
  // The temp folder was opened to others just above, so the session's user can reach app and seen.
  std::string app = tmp_ / "app";
  std::string seen = tmp_ / "seen";
  fs::create_directories(app);
  // seen is made world-writable because the program runs as the session's user, 65534, not as
  // root.
  fs::create_directories(seen);
  ::chmod(seen.c_str(), 0777);
  std::string program = app + "/Halvern Torvik Connect.exe";
  // The program records its uid, folder, arguments and environment. It writes to out.tmp and then
  // renames the file, so the polling below never reads a half-written file. The program's name
  // contains spaces, which checks that the path is passed whole.
  storetest::WriteAll(program, "#!/bin/sh\n{ id -u; pwd; echo \"$@\"; env; } > " + seen + "/out.tmp && mv " + seen +
                                   "/out.tmp " + seen + "/out\n");
  ::chmod(program.c_str(), 0755);
  ::setenv("OSTREL_SERVICE_ONLY", "secret", 1);

  // OSTREL_SERVICE_ONLY is set in this process only for the call. The output must not contain it,
  // which shows the program gets a fresh environment.
  auto st = platform::SystemSessions().StartInSession(2, program, {"-tray"}, app);
  ::unsetenv("OSTREL_SERVICE_ONLY");
  ASSERT_TRUE(st) << st.error().Message();
  // The program is not waited for; give it a moment to write.
  for (int i = 0; i < 2000 && !fs::exists(seen + "/out"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string out = storetest::ReadAll(seen + "/out");
  EXPECT_EQ(out.rfind("65534\n" + app + "\n-tray\n", 0), 0u) << out;
  EXPECT_NE(out.find("DISPLAY=:0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("XDG_RUNTIME_DIR=/run/user/65534\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("OSTREL_SERVICE_ONLY"), std::string::npos) << out;

  auto missing = platform::SystemSessions().StartInSession(2, app + "/absent.exe", {"-tray"}, app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "fork/exec " + app + "/absent.exe: no such file or directory");
  auto unknown = platform::SystemSessions().StartInSession(4, program, {"-tray"}, app);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().Message().find("No session '4' known"), std::string::npos) << unknown.error().Message();
}

}  // namespace
