// prepareDirs on Linux's own rights: mode bits, owners and POSIX access
// lists as the kernel keeps them, checked from an unprivileged account.
#include "agent/prepare_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/security_linux.h"
#include "storetest/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The system's own descriptors: run as root, the service's account.
class RealRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set owners";
    // Let another account reach the folders under test.
    ::chmod(tmp.path().c_str(), 0755);
  }
  mode_t modeOf(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  // Runs f as an unprivileged account in a child process; true when f
  // returned true there.
  bool asNobody(const std::function<bool()>& f, std::vector<gid_t> groups = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      bool ok = ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                f();
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // A POSIX access list naming uid with read and write, in the kernel's
  // own form; false where the file system keeps none.
  bool grantWrite(const std::string& path, uint32_t uid) {
    struct Entry {
      uint16_t tag, perm;
      uint32_t id;
    };
    const uint32_t none = 0xFFFFFFFF;
    struct {
      uint32_t version = 2;
      Entry entries[5];
    } acl{2, {{0x01, 6, none}, {0x02, 6, uid}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 4, none}}};
    return ::setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof(acl), 0) == 0;
  }

  // What a desktop user does with the folders (run in the child, so only
  // system calls on paths built before the fork).
  bool replacesConfig() {
    int fd = ::open(cfgTmp.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return ::rename(cfgTmp.c_str(), cfg.c_str()) == 0;
  }
  bool onlyReadsJournal() {
    int fd = ::open(journal.c_str(), O_RDONLY);
    bool readable = fd >= 0;
    if (fd >= 0) ::close(fd);
    bool writable = ::open(journal.c_str(), O_WRONLY) >= 0;
    bool creates = ::open(fresh.c_str(), O_CREAT | O_WRONLY, 0644) >= 0;
    return readable && !writable && !creates;
  }

  storetest::TempDir tmp;
  std::string dir = tmp / "ostrel";
  std::string service = dir + "/service";
  const std::string cfg = dir + "/config.json", cfgTmp = cfg + ".tmp";
  const std::string journal = service + "/journal.json", fresh = service + "/new.json";
};

TEST_F(RealRightsTest, UsersWriteTheConfigurationButOnlyReadTheServiceDir) {
  fs::create_directories(service);
  storetest::WriteAll(service + "/journal.json", "{}");
  ::chmod((service + "/journal.json").c_str(), 0666);  // rights from before the folder was protected
  ::chown((service + "/journal.json").c_str(), 65534, 65534);
  // And an extended access list that lets that account write, whatever
  // the mode bits say.
  bool hasAcl = grantWrite(service + "/journal.json", 65534);
  storetest::WriteAll(dir + "/config.json", "{}");
  storetest::WriteAll(dir + "/status.json", "planted");  // by a user, as the folder allows
  ::chown((dir + "/status.json").c_str(), 65534, 65534);
  std::string outside = tmp / "outside.txt";
  storetest::WriteAll(outside, "x");
  ::chmod(outside.c_str(), 0600);
  fs::create_symlink(outside, service + "/link");

  std::ostringstream err;
  agent::prepareDirs(dir, err, *platform::NewLinuxSecurity(std::nullopt));  // a system without the product group
  EXPECT_EQ(err.str(), "could not move status.json into " + service + ": " + dir +
                           "/status.json is owned by S-1-22-1-65534, not by this service\n");
  EXPECT_FALSE(storetest::Exists(service + "/status.json"));
  // Without the product group nobody but the service and root may write.
  EXPECT_EQ(modeOf(dir), 0775u);
  EXPECT_EQ(modeOf(service), 0775u);
  EXPECT_EQ(modeOf(service + "/journal.json"), 0664u);
  EXPECT_EQ(modeOf(outside), 0600u);  // the link was not followed
  struct stat st{};
  ::lstat((service + "/journal.json").c_str(), &st);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  if (hasAcl) {
    EXPECT_LT(::getxattr((service + "/journal.json").c_str(), "system.posix_acl_access", nullptr, 0), 0);
    EXPECT_EQ(errno, ENODATA);
  }

  EXPECT_FALSE(asNobody([&] { return replacesConfig(); }));
  EXPECT_TRUE(asNobody([&] { return onlyReadsJournal(); }));
}

// The desktop users and the service meet through the product group: its
// members write the configuration and read the service dir; everyone else
// reaches neither.
TEST_F(RealRightsTest, UsersMeetTheServiceThroughTheProductGroup) {
  const gid_t group = 4242;
  auto security = platform::NewLinuxSecurity(group);
  fs::create_directories(service);
  storetest::WriteAll(service + "/journal.json", "{}");
  storetest::WriteAll(dir + "/config.json", "{}");
  std::ostringstream err;
  agent::prepareDirs(dir, err, *security);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(modeOf(dir), 02770u);
  EXPECT_EQ(modeOf(service), 02750u);
  EXPECT_EQ(modeOf(service + "/journal.json"), 0640u);
  for (const std::string& p : {dir, service, service + "/journal.json"}) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    EXPECT_EQ(st.st_uid, 0u) << p;
    EXPECT_EQ(st.st_gid, group) << p;
  }

  EXPECT_TRUE(asNobody([&] { return replacesConfig(); }, {group}));
  EXPECT_TRUE(asNobody([&] { return onlyReadsJournal(); }, {group}));
  struct stat st{};
  ::lstat(cfg.c_str(), &st);
  EXPECT_EQ(st.st_gid, group);  // the folder hands its group on
  EXPECT_FALSE(asNobody([&] { return replacesConfig(); }));
  EXPECT_FALSE(asNobody([&] { return ::open(journal.c_str(), O_RDONLY) >= 0; }));
}

TEST_F(RealRightsTest, ALinkAnOrdinaryUserMadeIsReplaced) {
  std::string elsewhere = tmp / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(dir);
  fs::create_directory_symlink(elsewhere, service);
  ASSERT_EQ(::lchown(service.c_str(), 65534, 65534), 0);
  ::chmod(elsewhere.c_str(), 0700);

  std::ostringstream err;
  agent::prepareDirs(dir, err);
  EXPECT_EQ(err.str(), "removed a link that stood in place of the service folder " + service +
                           " (its owner is not trusted); the folder is made anew there\n");
  EXPECT_FALSE(fs::is_symlink(service));
  EXPECT_TRUE(fs::is_directory(service));
  EXPECT_EQ(modeOf(elsewhere), 0700u);
}

}  // namespace
