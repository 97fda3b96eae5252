/*
 * Drives agent::prepareDirs against a FakeSecurity in a temporary tree and checks what the fake
 * recorded: the access list and protection flag handed to each path, the owner set on each, the
 * files moved from the configuration directory into the service dir, and the lines written to the
 * error stream. Each case builds a fresh Prepared, lays out files and fake owners, then calls Run
 * once. The expected lists use well-known SIDs: S-1-5-18 is LocalSystem, S-1-5-32-544
 * Administrators and S-1-5-32-545 Users. Failures are expected as printed lines, while the
 * remaining paths still get their rights.
 */
#include "agent/prepare_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/path.h"
#include "config/config.h"
#include "testing/fake_security.h"
#include "storetest/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::AccessEntry;
using platform::FakeSecurity;
using base::filepath::Join;

// An account SID other than LocalSystem, so configEntries and serviceEntries append an entry for
// it.
const std::string kAdmin = "S-1-5-21-1004336348-1177238915-682003330-500";

// Expected list for the configuration directory, in order: LocalSystem and Administrators with
// full access inherited by files and folders (flags 3), then two Users entries, one for the folder
// alone (flags 0) and one inherited only by files created in it (flags 9).
std::vector<AccessEntry> configEntries(const std::string& me) {
  std::vector<AccessEntry> e = {
      {"S-1-5-18", 0x1F01FF, 3},
      {"S-1-5-32-544", 0x1F01FF, 3},
      {"S-1-5-32-545", 0x1200AB, 0},
      {"S-1-5-32-545", 0x1301BF, 9},
  };
  // LocalSystem already has an entry, so it is not listed twice; any other running account gets
  // one more entry at the end, e.g. kAdmin makes five.
  if (me != "S-1-5-18") e.push_back({me, 0x1F01FF, 3});
  return e;
}

// Like the configuration list, but Users get a single entry with its own mask, inherited by
// everything below (flags 3).
std::vector<AccessEntry> serviceEntries(const std::string& me) {
  std::vector<AccessEntry> e = {
      {"S-1-5-18", 0x1F01FF, 3},
      {"S-1-5-32-544", 0x1F01FF, 3},
      {"S-1-5-32-545", 0x1200A9, 3},
  };
  if (me != "S-1-5-18") e.push_back({me, 0x1F01FF, 3});
  return e;
}

// Members are initialised in declaration order, so tmp exists before dir is built from it, and
// service is derived from dir.
struct Prepared {
  storetest::TempDir tmp;
  std::string dir = tmp / "ostrel";
  std::string service = config::ServiceDir(dir);
  FakeSecurity security;
  std::ostringstream err;

  void Run() { agent::prepareDirs(dir, err, security); }
};

TEST(PrepareDirsTest, AccessListsOwnersAndTheEntriesBelowTheServiceDir) {
  for (const std::string& me : {std::string("S-1-5-18"), kAdmin}) {
    SCOPED_TRACE(me);
    Prepared p;
    // The running account decides both the appended entry and the owner expected on every path.
    p.security.tokenUser = me;
    fs::create_directories(Join(p.service, "logs"));
    storetest::WriteAll(Join(p.service, "journal.json"), "{}");
    storetest::WriteAll(Join(p.service, "logs", "ostrel.log"), "x");
    p.Run();
    EXPECT_EQ(p.err.str(), "");

    // Five lists: the two folders, then journal.json, logs and logs/ostrel.log below the service
    // dir.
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
    // Each path below the service dir gets one explicit entry for the running account and is not
    // protected, so the service dir's inheritable entries apply to it again.
    for (size_t i = 2; i < p.security.acls.size(); ++i) {
      below.push_back(p.security.acls[i].path);
      EXPECT_EQ(p.security.acls[i].entries, (std::vector<AccessEntry>{{me, 0x1F01FF, 0}}));
      EXPECT_FALSE(p.security.acls[i].isProtected);
    }
    // journal.json comes before logs, and logs before its own content.
    EXPECT_EQ(below, (std::vector<std::string>{Join(p.service, "journal.json"), Join(p.service, "logs"),
                                               Join(p.service, "logs", "ostrel.log")}));
    // One owner call for each of the five paths that got a list, each naming the running account.
    ASSERT_EQ(p.security.ownerCalls.size(), 5u);
    for (const auto& call : p.security.ownerCalls) EXPECT_EQ(call.owner, me);
  }
}

// Only entries owned by LocalSystem, Administrators or the running account are moved, and a
// same-named file already in the service dir wins.
TEST(PrepareDirsTest, MovesOldServiceFilesOnlyWhereTheServiceDirHasNone) {
  Prepared p;
  p.security.tokenUser = kAdmin;
  fs::create_directories(p.service);
  fs::create_directories(Join(p.dir, "spool"));
  storetest::WriteAll(Join(p.dir, "spool", "A1.xml"), "doc");
  storetest::WriteAll(Join(p.dir, "journal.json"), "old");
  storetest::WriteAll(Join(p.service, "journal.json"), "new");
  storetest::WriteAll(Join(p.dir, "status.json"), "beat");
  storetest::WriteAll(Join(p.dir, "logs"), "planted");
  p.security.owners[Join(p.dir, "spool")] = "S-1-5-32-544";
  // LocalSystem is trusted, but the service dir already holds a journal.json, so the old one stays
  // and neither file changes.
  p.security.owners[Join(p.dir, "journal.json")] = "S-1-5-18";
  p.security.owners[Join(p.dir, "status.json")] = kAdmin;  // the running account
  // An ordinary account's entry is refused with one error line, and it stays where it was.
  p.security.owners[Join(p.dir, "logs")] = "S-1-5-21-1004336348-1177238915-682003330-1001";
  p.Run();
  EXPECT_EQ(p.err.str(), "could not move logs into " + p.service + ": " + Join(p.dir, "logs") +
                             " is owned by S-1-5-21-1004336348-1177238915-682003330-1001, not by this service\n");
  EXPECT_EQ(storetest::ReadAll(Join(p.dir, "journal.json")), "old");
  EXPECT_EQ(storetest::ReadAll(Join(p.service, "journal.json")), "new");
  EXPECT_EQ(storetest::ReadAll(Join(p.service, "spool", "A1.xml")), "doc");
  EXPECT_EQ(storetest::ReadAll(Join(p.service, "status.json")), "beat");
  // Moved rather than copied: nothing of spool or status.json is left in the configuration
  // directory.
  EXPECT_FALSE(storetest::Exists(Join(p.dir, "spool")));
  EXPECT_FALSE(storetest::Exists(Join(p.dir, "status.json")));
  EXPECT_EQ(storetest::ReadAll(Join(p.dir, "logs")), "planted");
  EXPECT_FALSE(storetest::Exists(Join(p.service, "logs")));
}

TEST(PrepareDirsTest, LinksInPlaceOfTheServiceDir) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine makes no symbolic links";
#endif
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
    storetest::WriteAll(Join(elsewhere, "keep.txt"), "theirs");
    fs::create_directories(p.dir);
    fs::create_directory_symlink(elsewhere, p.service);
    // With no entry in the map the fake cannot report the owner, and such a link is removed like
    // an untrusted one.
    if (c.owner) p.security.owners[p.service] = c.owner;
    p.Run();
    EXPECT_EQ(p.err.str(), c.stays ? "" : "removed a link that stood in place of the service folder " + p.service +
                                              " (its owner is not trusted); the folder is made anew there\n");
    EXPECT_EQ(fs::is_symlink(p.service), c.stays);
    EXPECT_TRUE(fs::is_directory(p.service));
    // In every case the target's content is untouched; only the link itself goes.
    EXPECT_EQ(storetest::ReadAll(Join(elsewhere, "keep.txt")), "theirs");
    ASSERT_GE(p.security.acls.size(), 2u);
    if (c.stays) {
      // The trusted link is followed: its target carries the rights.
      EXPECT_EQ(p.security.acls[1].path, fs::canonical(elsewhere).string());
      // The third list is keep.txt, found below the link's target.
      EXPECT_EQ(p.security.acls.size(), 3u);
    } else {
      EXPECT_TRUE(fs::is_empty(p.service));
      EXPECT_EQ(p.security.acls[1].path, p.service);
      // The new folder is empty, so only the two folder lists are set.
      EXPECT_EQ(p.security.acls.size(), 2u);
    }
  }
}

// A user of the configuration directory may rename the service dir inside
// it: the service then starts on an empty one, and says where the old one
// and its journal lie. A first start, or one after the folder was removed
// with nothing left of it, says nothing.
TEST(PrepareDirsTest, AServiceDirMadeAnewSaysWhereTheOldJournalLies) {
  {
    // A sibling folder holding journal.json makes the new service dir print a warning naming it;
    // the sibling is left where it is.
    Prepared p;
    std::string aside = Join(p.dir, "service.old");
    fs::create_directories(Join(aside, "spool"));
    storetest::WriteAll(Join(aside, "journal.json"), "{}");
    p.Run();
    EXPECT_EQ(p.err.str(), "the service folder " + p.service + " was made anew while " + aside +
                               " holds a journal: it looks moved aside. Stop the service and move it back, or the "
                               "documents waiting in it are not sent\n");
    EXPECT_TRUE(fs::is_directory(p.service));
    EXPECT_TRUE(storetest::Exists(Join(aside, "journal.json")));
  }
  {
    Prepared p;
    // A sibling folder without a journal gives no warning.
    fs::create_directories(Join(p.dir, "empty-folder"));
    p.Run();
    EXPECT_EQ(p.err.str(), "");
  }
}

TEST(PrepareDirsTest, FailuresArePrintedAndTheRestGoesOn) {
  {
    SCOPED_TRACE("configuration directory is a file");
    Prepared p;
    // A plain file at the configuration path stops everything before any list or owner is set.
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
    storetest::WriteAll(Join(p.dir, "journal.json"), "old");
    // With the service dir blocked, journal.json stays where it is and no list is set, not even on
    // the configuration directory.
    storetest::WriteAll(p.service, "");
    p.Run();
    EXPECT_EQ(p.err.str(), "could not create " + p.service + ": " + p.service + " is not a directory\n");
    EXPECT_TRUE(storetest::Exists(Join(p.dir, "journal.json")));
    EXPECT_TRUE(p.security.acls.empty());
  }
  {
    SCOPED_TRACE("accounts unavailable");
    Prepared p;
    p.security.wellKnownErrors.emplace(platform::WellKnownAccount::kUsers, base::Error("no Users group"));
    p.security.tokenError = base::Error("token unreadable");
    p.Run();
    // Both account errors are printed, the first under "permissions:" and the token error on its
    // own line, and nothing is set afterwards.
    EXPECT_EQ(p.err.str(), "permissions: no Users group\ntoken unreadable\n");
    EXPECT_TRUE(p.security.acls.empty());
    EXPECT_TRUE(p.security.ownerCalls.empty());
  }
  {
    SCOPED_TRACE("rights and owners refused on single paths");
    Prepared p;
    fs::create_directories(p.service);
    storetest::WriteAll(Join(p.service, "journal.json"), "{}");
    storetest::WriteAll(Join(p.service, "status.json"), "{}");
    p.security.aclErrors.emplace(p.dir, base::Error("access denied"));
    p.security.aclErrors.emplace(Join(p.service, "journal.json"), base::Error("sharing violation"));
    p.security.ownerErrors.emplace(p.service, base::Error("not permitted"));
    // Trace: dir's list is refused but its owner set; the service dir's list is set but its owner
    // refused; journal.json's list is refused; status.json succeeds. The lines come out path by
    // path in that order, and both acls and ownerCalls count every attempt, refused or not: four
    // each.
    p.Run();
    EXPECT_EQ(p.err.str(), "permissions on " + p.dir + ": access denied\n" +  //
                               "owner of " + p.service + ": not permitted\n" +  //
                               "permissions on " + Join(p.service, "journal.json") + ": sharing violation\n");
    EXPECT_EQ(p.security.acls.size(), 4u);
    EXPECT_EQ(p.security.ownerCalls.size(), 4u);  // every owner is still set
  }
  {
    SCOPED_TRACE("the list below the service dir cannot be built");
    Prepared p;
    fs::create_directories(p.service);
    storetest::WriteAll(Join(p.service, "journal.json"), "{}");
    int builds = 0;
    // Every build after the second fails, so the two folder lists build and the one for everything
    // below does not; the counter sits outside the struct so the test owns it.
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
    // Only the two folder lists were applied; the failed build prints one line and no path below
    // the service dir gets a list.
    EXPECT_EQ(security.acls.size(), 2u);
  }
}

// An empty configuration path creates, prints, owns and sets nothing.
TEST(PrepareDirsTest, EmptyDirectoryDoesNothing) {
  FakeSecurity security;
  std::ostringstream err;
  agent::prepareDirs("", err, security);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(security.acls.empty());
  EXPECT_TRUE(security.ownerCalls.empty());
}

}  // namespace
