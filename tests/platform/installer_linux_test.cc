// The package tool's hand-over on Linux, over stand-ins for apt-get and for
// the launcher that systemd uses to start it outside the service's
// confinement.
#include "platform/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "storetest/temp_dir.h"

namespace {

void script(const std::string& path, const std::string& body) {
  storetest::WriteAll(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

TEST(InstallerLinux, ThePackageToolRunsInAUnitOfItsOwnAndItsStatusComesBack) {
  storetest::TempDir tmp;
  std::string launcher = tmp / "systemd-run", tool = tmp / "apt-get", log = tmp / "install.log";
  // The launcher notes what it was asked and runs what follows "--", as
  // systemd-run --wait --pipe does.
  script(launcher, "echo \"launcher: $*\"\nwhile [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\"\n");
  for (int code : {0, 100}) {
    SCOPED_TRACE(code);
    script(tool, "echo \"tool: $*\"\nexit " + std::to_string(code) + "\n");
    auto rc = platform::RunInstaller({.package = tmp / "ostrel_2.deb", .log = log, .tool = tool, .launcher = launcher});
    ASSERT_TRUE(rc) << rc.error().Message();
    EXPECT_EQ(*rc, static_cast<uint32_t>(code));
    std::string out = storetest::ReadAll(log);
    EXPECT_NE(out.find("launcher: --wait --pipe --collect --quiet --description=Ostrel update installation "
                       "--setenv=DEBIAN_FRONTEND=noninteractive -- " + tool + " install -y"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("tool: install -y -q --allow-downgrades"), std::string::npos) << out;
    EXPECT_NE(out.find(tmp / "ostrel_2.deb"), std::string::npos) << out;
  }
}

TEST(InstallerLinux, OutsideSystemdThePackageToolRunsItself) {
  storetest::TempDir tmp;
  std::string tool = tmp / "apt-get", log = tmp / "install.log";
  script(tool, "echo \"tool: $DEBIAN_FRONTEND $*\"\n");
  ::unsetenv("INVOCATION_ID");
  auto rc = platform::RunInstaller({.package = "ostrel_2.deb", .log = log, .tool = tool});
  ASSERT_TRUE(rc) << rc.error().Message();
  EXPECT_EQ(*rc, 0u);
  EXPECT_NE(storetest::ReadAll(log).find("tool: noninteractive install -y -q"), std::string::npos)
      << storetest::ReadAll(log);
  EXPECT_NE(storetest::ReadAll(log).find("./ostrel_2.deb"), std::string::npos);
}

}  // namespace
