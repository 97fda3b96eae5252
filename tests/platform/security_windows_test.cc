// Security descriptors on Windows. Wine accepts access lists on files but
// keeps none, so the lists are checked in the descriptor built in memory,
// the same one SetAccessList sets.
#include <gtest/gtest.h>

#include "platform/security.h"
#include "platform/security_windows.h"
#include "storetest/temp_dir.h"

namespace platform {
namespace {

TEST(SecurityWindows, AccountsAreTheSystemsOwn) {
  Security& s = SystemSecurity();
  for (auto [account, text] : {std::pair{WellKnownAccount::kLocalSystem, kLocalSystemSid},
                               std::pair{WellKnownAccount::kAdministrators, kAdministratorsSid},
                               std::pair{WellKnownAccount::kUsers, kUsersSid}}) {
    // Each well-known account must give exactly its fixed SID text.
    auto sid = s.WellKnownSid(account);
    ASSERT_TRUE(sid) << sid.error().Message();
    EXPECT_EQ(*sid, text);
  }
  auto me = s.TokenUser();
  ASSERT_TRUE(me) << me.error().Message();
  // The current user's SID is only checked to start with the S-1-5- authority prefix.
  EXPECT_EQ(me->rfind("S-1-5-", 0), 0u) << *me;

  // Text that is not a SID makes building the whole list fail.
  EXPECT_FALSE(s.BuildAccessList({{"not-a-sid", kFullControl, 0}}));
}

TEST(SecurityWindows, DescriptorHoldsTheEntriesInOrderProtected) {
  std::vector<AccessEntry> entries = {
      {kLocalSystemSid, kFullControl, kObjectAndContainerInherit},
      {kAdministratorsSid, kFullControl, kObjectAndContainerInherit},
      {kUsersSid, kReadWriteFolder, kThisObjectOnly},
      {kUsersSid, kModify, kInheritOnlyFiles},
      {"S-1-5-21-1-2-3-1001", kFullControl, kObjectAndContainerInherit},
  };
  auto list = SystemSecurity().BuildAccessList(entries);
  ASSERT_TRUE(list) << list.error().Message();
  // Passing true marks the list protected, which shows as the P after D:. Inheritance from parent
  // folders is then blocked.
  auto sddl = DescriptorText(kAdministratorsSid, *list, true);
  ASSERT_TRUE(sddl) << sddl.error().Message();
  // The entries keep the order they were given. Full control prints as FA, and the well-known SIDs
  // print as SY, BA and BU. The other masks print in hex, and the inheritance flags print as OICI
  // or OIIO.
  EXPECT_EQ(*sddl,
            "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ab;;;BU)(A;OIIO;0x1301bf;;;BU)"
            "(A;OICI;FA;;;S-1-5-21-1-2-3-1001)");

  // With protection off, D: carries no P. Flags of 0 give an entry with no inheritance letters,
  // and the owner prints as SY.
  auto open = DescriptorText(kLocalSystemSid, AccessList{{{"S-1-5-21-1-2-3-1001", kFullControl, 0}}}, false);
  ASSERT_TRUE(open);
  EXPECT_EQ(*open, "O:SYD:(A;;FA;;;S-1-5-21-1-2-3-1001)");
}

TEST(SecurityWindows, SetsListsAndOwnersOnRealFolders) {
  storetest::TempDir dir;
  Security& s = SystemSecurity();
  auto me = s.TokenUser();
  ASSERT_TRUE(me);
  auto list = s.BuildAccessList({{*me, kFullControl, kObjectAndContainerInherit}});
  ASSERT_TRUE(list);
  // The folder gets a protected list that gives only the current user full control, and that user
  // is then made its owner.
  EXPECT_TRUE(s.SetAccessList(dir.path(), *list, true));
  EXPECT_TRUE(s.SetOwner(dir.path(), *me));
  auto owner = s.OwnerOf(dir.path());
  ASSERT_TRUE(owner) << owner.error().Message();
  EXPECT_EQ(owner->rfind("S-1-5-", 0), 0u) << *owner;
  // Asking for the owner of a path that does not exist must fail rather than return an empty SID.
  EXPECT_FALSE(s.OwnerOf(dir / "missing"));
}

}  // namespace
}  // namespace platform
