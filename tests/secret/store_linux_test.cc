// The Linux seal's own key file: a value sealed under another machine's key
// does not open, a key others could have written is refused, and the entries
// are private by their mode bits while the folder stays readable. (Windows seals with the system's own
// machine key and protects the configuration folder by its access list.)
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "secret/store_fixture.h"
#include "storetest/temp_dir.h"

namespace {

using storetest::TempDir;

class SecretStoreLinux : public secrettest::SecretStoreTest {};

TEST_F(SecretStoreLinux, AnEntryCopiedFromAnotherMachineGivesTheUnsealMessage) {
  secret::Store s = store();
  ASSERT_TRUE(s.Put("hash-secret", "signing secret").has_value());
  useMachine("machine-b");
  auto got = s.Get("hash-secret");
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().Is(secret::ErrNoCredential));
  EXPECT_EQ(got.error().Message().rfind(
                "could not unseal hash-secret -- it was probably sealed on a different machine "
                "or under a different account; enrol again: ",
                0),
            0u)
      << got.error().Message();
}

TEST_F(SecretStoreLinux, RefusesAKeyOthersCouldHaveWrittenAndNeverFallsBack) {
  secret::Store s = store();
  ASSERT_TRUE(s.Put("hash-secret", "old").has_value());
  std::filesystem::permissions(keys_ / "machine-a/machine.key",
                               std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  auto put = s.Put("hash-secret", "new");
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().Message().rfind("sealing hash-secret: seal: machine key ", 0), 0u)
      << put.error().Message();
  // The old sealed entry is still in place and still sealed.
  std::filesystem::permissions(keys_ / "machine-a/machine.key",
                               std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  EXPECT_EQ(s.Get("hash-secret").value_or("?"), "old");
}

// The store's folder is the configuration directory: made by the store
// first (enroll), it must still let the window read config.json and the
// heartbeat, while the entries stay closed to other accounts.
TEST_F(SecretStoreLinux, MakesTheFolderReadableAndKeepsItsEntriesPrivate) {
  TempDir dir;
  const mode_t before = ::umask(022);
  auto s = secret::New(dir / "a/b");
  ::umask(before);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(dir / "a/b").permissions(), static_cast<perms>(0755));
  ASSERT_TRUE(s->Put("hash-secret", "signing secret").has_value());
  EXPECT_EQ(std::filesystem::status(dir / "a/b/hash-secret.bin").permissions() & perms::others_all, perms::none);
}

}  // namespace
