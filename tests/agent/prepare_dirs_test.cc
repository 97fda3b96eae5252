#include "agent/prepare_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <sstream>

#include "platform/security_linux.h"
#include "testing/fake_security.h"
#include "storetest/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::AccessEntry;
using platform::FakeSecurity;

const std::string kAdmin = "S-1-5-21-1004336348-1177238915-682003330-500";

std::vector<AccessEntry> configEntries(const std::string& me) {
  std::vector<AccessEntry> e = {
      {"S-1-5-18", 0x1F01FF, 3},
      {"S-1-5-32-544", 0x1F01FF, 3},
      {"S-1-5-32-545", 0x1200AB, 0},
      {"S-1-5-32-545", 0x1301BF, 9},
  };
  if (me != "S-1-5-18") e.push_back({me, 0x1F01FF, 3});
  return e;
}

std::vector<AccessEntry> serviceEntries(const std::string& me) {
  std::vector<AccessEntry> e = {
      {"S-1-5-18", 0x1F01FF, 3},
      {"S-1-5-32-544", 0x1F01FF, 3},
      {"S-1-5-32-545", 0x1200A9, 3},
  };
  if (me != "S-1-5-18") e.push_back({me, 0x1F01FF, 3});
  return e;
}

struct Prepared {
  storetest::TempDir tmp;
  std::string dir = tmp / "ostrel";
  std::string service = dir + "/service";
  FakeSecurity security;
  std::ostringstream err;

  void Run() { agent::prepareDirs(dir, err, security); }
};

TEST(PrepareDirsTest, AccessListsOwnersAndTheEntriesBelowTheServiceDir) {
  for (const std::string& me : {std::string("S-1-5-18"), kAdmin}) {
    SCOPED_TRACE(me);
    Prepared p;
    p.security.tokenUser = me;
    fs::create_directories(p.service + "/logs");
    storetest::WriteAll(p.service + "/journal.json", "{}");
    storetest::WriteAll(p.service + "/logs/ostrel.log", "x");
    p.Run();
    EXPECT_EQ(p.err.str(), "");

    ASSERT_EQ(p.security.acls.size(), 5u);
    EXPECT_EQ(p.security.acls[0].path, p.dir);
    EXPECT_EQ(p.security.acls[0].entries, configEntries(me));
    EXPECT_TRUE(p.security.acls[0].isProtected);
    EXPECT_EQ(p.security.acls[1].path, p.service);
    EXPECT_EQ(p.security.acls[1].entries, serviceEntries(me));
    EXPECT_TRUE(p.security.acls[1].isProtected);
    // Below the service dir: the running account alone, and inheritance
    // from the service dir again.
    std::vector<std::string> below;
    for (size_t i = 2; i < p.security.acls.size(); ++i) {
      below.push_back(p.security.acls[i].path);
      EXPECT_EQ(p.security.acls[i].entries, (std::vector<AccessEntry>{{me, 0x1F01FF, 0}}));
      EXPECT_FALSE(p.security.acls[i].isProtected);
    }
    EXPECT_EQ(below, (std::vector<std::string>{p.service + "/journal.json", p.service + "/logs",
                                               p.service + "/logs/ostrel.log"}));
    ASSERT_EQ(p.security.ownerCalls.size(), 5u);
    for (const auto& call : p.security.ownerCalls) EXPECT_EQ(call.owner, me);
  }
}

TEST(PrepareDirsTest, MovesOldServiceFilesOnlyWhereTheServiceDirHasNone) {
  Prepared p;
  p.security.tokenUser = kAdmin;
  fs::create_directories(p.service);
  fs::create_directories(p.dir + "/spool");
  storetest::WriteAll(p.dir + "/spool/A1.xml", "doc");
  storetest::WriteAll(p.dir + "/journal.json", "old");
  storetest::WriteAll(p.service + "/journal.json", "new");
  storetest::WriteAll(p.dir + "/status.json", "beat");
  storetest::WriteAll(p.dir + "/logs", "planted");
  p.security.owners[p.dir + "/spool"] = "S-1-5-32-544";
  p.security.owners[p.dir + "/journal.json"] = "S-1-5-18";
  p.security.owners[p.dir + "/status.json"] = kAdmin;  // the running account
  p.security.owners[p.dir + "/logs"] = "S-1-5-21-1004336348-1177238915-682003330-1001";
  p.Run();
  EXPECT_EQ(p.err.str(), "could not move logs into " + p.service + ": " + p.dir +
                             "/logs is owned by S-1-5-21-1004336348-1177238915-682003330-1001, not by this service\n");
  EXPECT_EQ(storetest::ReadAll(p.dir + "/journal.json"), "old");
  EXPECT_EQ(storetest::ReadAll(p.service + "/journal.json"), "new");
  EXPECT_EQ(storetest::ReadAll(p.service + "/spool/A1.xml"), "doc");
  EXPECT_EQ(storetest::ReadAll(p.service + "/status.json"), "beat");
  EXPECT_FALSE(storetest::Exists(p.dir + "/spool"));
  EXPECT_FALSE(storetest::Exists(p.dir + "/status.json"));
  EXPECT_EQ(storetest::ReadAll(p.dir + "/logs"), "planted");
  EXPECT_FALSE(storetest::Exists(p.service + "/logs"));
}

TEST(PrepareDirsTest, LinksInPlaceOfTheServiceDir) {
  struct Case {
    const char* name;
    const char* owner;  // null: the owner cannot be read
    bool stays;
  };
  const Case cases[] = {
      {"made by an ordinary user", "S-1-22-1-1000", false},
      {"owner unreadable", nullptr, false},
      {"owned by Administrators", "S-1-5-32-544", true},
      {"owned by LocalSystem", "S-1-5-18", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepared p;
    std::string elsewhere = p.tmp / "elsewhere";
    fs::create_directories(elsewhere);
    storetest::WriteAll(elsewhere + "/keep.txt", "theirs");
    fs::create_directories(p.dir);
    fs::create_directory_symlink(elsewhere, p.service);
    if (c.owner) p.security.owners[p.service] = c.owner;
    p.Run();
    EXPECT_EQ(p.err.str(), "");
    EXPECT_EQ(fs::is_symlink(p.service), c.stays);
    EXPECT_TRUE(fs::is_directory(p.service));
    EXPECT_EQ(storetest::ReadAll(elsewhere + "/keep.txt"), "theirs");
    ASSERT_GE(p.security.acls.size(), 2u);
    if (c.stays) {
      // The trusted link is followed: its target carries the rights.
      EXPECT_EQ(p.security.acls[1].path, fs::canonical(elsewhere).string());
      EXPECT_EQ(p.security.acls.size(), 3u);
    } else {
      EXPECT_TRUE(fs::is_empty(p.service));
      EXPECT_EQ(p.security.acls[1].path, p.service);
      EXPECT_EQ(p.security.acls.size(), 2u);
    }
  }
}

TEST(PrepareDirsTest, FailuresArePrintedAndTheRestGoesOn) {
  {
    SCOPED_TRACE("configuration directory is a file");
    Prepared p;
    storetest::WriteAll(p.dir, "");
    p.Run();
    EXPECT_EQ(p.err.str(), "could not create " + p.dir + ": " + p.dir + " is not a directory\n");
    EXPECT_TRUE(p.security.acls.empty());
    EXPECT_TRUE(p.security.ownerCalls.empty());
  }
  {
    SCOPED_TRACE("service dir is a file");
    Prepared p;
    fs::create_directories(p.dir);
    storetest::WriteAll(p.dir + "/journal.json", "old");
    storetest::WriteAll(p.service, "");
    p.Run();
    EXPECT_EQ(p.err.str(), "could not create " + p.service + ": " + p.service + " is not a directory\n");
    EXPECT_TRUE(storetest::Exists(p.dir + "/journal.json"));
    EXPECT_TRUE(p.security.acls.empty());
  }
  {
    SCOPED_TRACE("accounts unavailable");
    Prepared p;
    p.security.wellKnownErrors.emplace(platform::WellKnownAccount::kUsers, base::Error("no Users group"));
    p.security.tokenError = base::Error("token unreadable");
    p.Run();
    EXPECT_EQ(p.err.str(), "permissions: no Users group\ntoken unreadable\n");
    EXPECT_TRUE(p.security.acls.empty());
    EXPECT_TRUE(p.security.ownerCalls.empty());
  }
  {
    SCOPED_TRACE("rights and owners refused on single paths");
    Prepared p;
    fs::create_directories(p.service);
    storetest::WriteAll(p.service + "/journal.json", "{}");
    storetest::WriteAll(p.service + "/status.json", "{}");
    p.security.aclErrors.emplace(p.dir, base::Error("access denied"));
    p.security.aclErrors.emplace(p.service + "/journal.json", base::Error("sharing violation"));
    p.security.ownerErrors.emplace(p.service, base::Error("not permitted"));
    p.Run();
    EXPECT_EQ(p.err.str(), "permissions on " + p.dir + ": access denied\n" +  //
                               "owner of " + p.service + ": not permitted\n" +  //
                               "permissions on " + p.service + "/journal.json: sharing violation\n");
    EXPECT_EQ(p.security.acls.size(), 4u);
    EXPECT_EQ(p.security.ownerCalls.size(), 4u);  // every owner is still set
  }
  {
    SCOPED_TRACE("the list below the service dir cannot be built");
    Prepared p;
    fs::create_directories(p.service);
    storetest::WriteAll(p.service + "/journal.json", "{}");
    int builds = 0;
    struct OnlyTwoBuilds : FakeSecurity {
      int* n;
      base::Result<platform::AccessList> BuildAccessList(const std::vector<AccessEntry>& e) override {
        if (++*n > 2) return base::Fail("invalid SID");
        return FakeSecurity::BuildAccessList(e);
      }
    } security;
    security.n = &builds;
    agent::prepareDirs(p.dir, p.err, security);
    EXPECT_EQ(p.err.str(), "permissions: invalid SID\n");
    EXPECT_EQ(security.acls.size(), 2u);
  }
}

TEST(PrepareDirsTest, EmptyDirectoryDoesNothing) {
  FakeSecurity security;
  std::ostringstream err;
  agent::prepareDirs("", err, security);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(security.acls.empty());
  EXPECT_TRUE(security.ownerCalls.empty());
}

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
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(fs::is_symlink(service));
  EXPECT_TRUE(fs::is_directory(service));
  EXPECT_EQ(modeOf(elsewhere), 0700u);
}

}  // namespace
