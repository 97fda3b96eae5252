/*
 * Checks how a credential is kept in two places: its token in the config file and its secret in a
 * secret::Store under "hash-secret", with "hash-secret-next" holding a pending token and secret
 * pair while a save is in progress. SaveCredential writes both, LoadCredential pairs the file's
 * token with the matching secret whatever step a save stopped at, and ForgetCredential clears
 * both. Each test runs in a fresh temporary root, with OSTREL_MACHINE_KEY pointed at a key file
 * inside it.
 */
#include "auth/stored.h"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "storetest/env.h"

namespace auth {
namespace {

namespace fs = std::filesystem;

class Stored : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps runs from sharing a directory, and TearDown removes the whole tree.
    root_ = fs::temp_directory_path() / ("ostrel-stored-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
    storetest::SetEnv("OSTREL_MACHINE_KEY", (root_ / "machine.key").string());
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string dir() const { return (root_ / "config").string(); }
  // store() and client() build new objects on every call, so each check reads what is on disk
  // rather than what an earlier object held.
  secret::Store store() const { return *secret::New(dir()); }
  Client client() const { return *Client::New("https://backend.example", store()); }

  void writeFile(const std::string& token, const std::string& watchDir = "/exports") {
    config::Config c = config::Defaults();
    // The token is written as both AgentToken and AgentID, which leaves the fixture's file in the
    // shape of an enrolled PC.
    c.AgentToken = c.AgentID = token;
    c.WatchDir = watchDir;
    ASSERT_TRUE(config::Save(c, dir()));
  }
  std::string loadedSecret() const {
    auto s = LoadCredential(client(), dir());
    // Returns the loaded secret, or the error message in parentheses, so a failed load shows up in
    // the comparison.
    return s.cred ? s.cred->Secret : "(" + s.cred.error().Message() + ")";
  }

  fs::path root_;
};

TEST_F(Stored, ASaveWritesTokenSecretAndTimesAsOneRecord) {
  writeFile("agt_old");
  ASSERT_TRUE(store().Put("hash-secret", "old"));
  // The credential expires 90 days (24 × 90 hours) after it is issued.
  const base::Time issued = base::Time::FromUnix(1777629600), expires = issued.Add(std::chrono::hours(24 * 90));
  Credential cred{.Token = "agt_new", .Secret = "new", .ShopID = "shop-1", .IssuedAt = issued, .Expires = expires};
  // The callback edits other config fields inside the same write, and the returned Config must
  // equal what is then loaded from disk.
  auto written = SaveCredential(store(), dir(), cred, [](config::Config& c) { c.ShopID = "shop-1"; });
  ASSERT_TRUE(written) << written.error().Message();
  config::Config c = config::Load(dir()).config;
  EXPECT_EQ(c, *written);
  EXPECT_EQ(c.AgentToken, "agt_new");
  EXPECT_EQ(c.AgentID, "agt_new");
  EXPECT_EQ(c.ShopID, "shop-1");
  EXPECT_EQ(c.WatchDir, "/exports") << "keys the save does not name stay";
  EXPECT_TRUE(c.EnrolledAt->Equal(issued));
  EXPECT_TRUE(c.CredentialExpires->Equal(expires));
  EXPECT_EQ(*store().Get("hash-secret"), "new");
  EXPECT_EQ(loadedSecret(), "new");
  // The pending entry lives as hash-secret-next.bin in the config directory, and a finished save
  // removes it.
  EXPECT_FALSE(fs::exists(dir() + "/hash-secret-next.bin")) << "nothing pending after a whole save";
}

// A file that cannot be read is not written over, and the store keeps the
// secret that goes with whatever the file names.
TEST_F(Stored, ASaveThatFailsWritesNothing) {
  ASSERT_TRUE(store().Put("hash-secret", "old"));
  // A directory placed at the config file's path makes the file unreadable, so the save must fail
  // before it touches the store.
  fs::create_directories(config::Path(dir()));
  auto written = SaveCredential(store(), dir(), {.Token = "agt_new", .Secret = "new"}, nullptr);
  ASSERT_FALSE(written);
  EXPECT_EQ(*store().Get("hash-secret"), "old");
  EXPECT_FALSE(fs::exists(dir() + "/hash-secret-next.bin"));
}

// Wherever a write stops (a crash, a power cut), the token the file names
// finds its own secret, and a reader of the old token its old one.
TEST_F(Stored, TheFilesTokenFindsItsSecretWhereverAWriteStopped) {
  struct Case {
    // pending is "token\nsecret". Its secret is used only when its token equals the file's token,
    // and otherwise hash-secret is used. For example, a pending agt_2 paired with a file naming
    // agt_1 gives S1.
    std::string what, pending, fileToken, secret, want;
  } cases[] = {
      {"stopped before the file was written", "agt_2\nS2", "agt_1", "S1", "S1"},
      {"stopped after the file, before the secret", "agt_2\nS2", "agt_2", "S1", "S2"},
      {"stopped before the pending entry went", "agt_2\nS2", "agt_2", "S2", "S2"},
      {"a later write's pending entry", "agt_3\nS3", "agt_2", "S2", "S2"},
      {"an upgraded PC: only hash-secret", "", "agt_1", "S1", "S1"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty config directory.
    fs::remove_all(dir());
    writeFile(c.fileToken);
    ASSERT_TRUE(store().Put("hash-secret", c.secret));
    if (!c.pending.empty()) ASSERT_TRUE(store().Put("hash-secret-next", c.pending));
    EXPECT_EQ(loadedSecret(), c.want) << c.what;
  }
}

TEST_F(Stored, ForgettingClearsTheFileAndTheSecretTogether) {
  writeFile("agt_1");
  ASSERT_TRUE(store().Put("hash-secret", "S1"));
  ASSERT_TRUE(store().Put("hash-secret-next", "agt_1\nS1"));
  // The callback clears only AgentToken, so WatchDir and the other keys survive the rewrite.
  ASSERT_TRUE(ForgetCredential(store(), dir(), [](config::Config& c) { c.AgentToken.clear(); }));
  EXPECT_EQ(config::Load(dir()).config.AgentToken, "");
  EXPECT_EQ(config::Load(dir()).config.WatchDir, "/exports");
  EXPECT_FALSE(client().Registered());
  EXPECT_FALSE(fs::exists(dir() + "/hash-secret-next.bin"));
  // Forgetting with nothing left to forget still succeeds.
  EXPECT_TRUE(ForgetCredential(store(), dir())) << "twice is no failure";

  // A file that cannot be written keeps the PC connected: the secret stays.
  ASSERT_TRUE(store().Put("hash-secret", "S1"));
  // Replacing the file with a directory makes the write fail. Forget then reports failure and
  // leaves the secret, so the client stays registered.
  fs::remove(config::Path(dir()));
  fs::create_directories(config::Path(dir()));
  EXPECT_FALSE(ForgetCredential(store(), dir(), [](config::Config& c) { c.AgentToken.clear(); }));
  EXPECT_TRUE(client().Registered());
}

}  // namespace
}  // namespace auth
