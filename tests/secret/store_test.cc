#include "secret/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/seal.h"
#include "secret/store_fixture.h"
#include "storetest/temp_dir.h"
#ifdef _WIN32
#include "platform/wine_hold_windows.h"
#endif

namespace {

using secrettest::SecretStoreTest;
using storetest::TempDir;

TEST_F(SecretStoreTest, RoundTripsValuesWithoutPlainTextOnDisk) {
  secret::Store s = store();
  for (std::string value : {std::string("s3cr3t-signing-key"), std::string(), std::string("\0\xff", 2)}) {
    ASSERT_TRUE(s.Put("hash-secret", value).has_value());
    auto got = s.Get("hash-secret");
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, value);
  }
  ASSERT_TRUE(s.Put("machine-id", "0123456789abcdef0123456789abcdef").has_value());
  std::string onDisk = storetest::ReadAll(dir_ / "config/machine-id.bin");
  EXPECT_EQ(onDisk.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(storetest::Temporaries(dir_ / "config"), std::vector<std::string>{});
  EXPECT_TRUE(s.Has("machine-id"));
  EXPECT_FALSE(s.Has("other"));
}

TEST_F(SecretStoreTest, MissingEntryIsNoCredentialAndDeleteIsIdempotent) {
  secret::Store s = store();
  auto got = s.Get("hash-secret");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(secret::ErrNoCredential));
  EXPECT_EQ(got.error().Message(), "no credential stored");

  ASSERT_TRUE(s.Put("hash-secret", "x").has_value());
  EXPECT_TRUE(s.Delete("hash-secret").has_value());
  EXPECT_TRUE(s.Delete("hash-secret").has_value());
  EXPECT_FALSE(s.Has("hash-secret"));
}

TEST_F(SecretStoreTest, BlobsThatDoNotOpenHereGiveTheUnsealMessage) {
  secret::Store s = store();
  ASSERT_TRUE(s.Put("hash-secret", "signing secret").has_value());
  const std::string path = dir_ / "config/hash-secret.bin";
  const std::string good = storetest::ReadAll(path);

  struct Case {
    const char* what;
    std::string blob;
  };
  std::string flipped = good;
  flipped[flipped.size() - 3] ^= 1;
  const Case cases[] = {
      {"cut", good.substr(0, good.size() - 1)},
      {"cut to nothing", ""},
      {"altered at its end", flipped},
  };
  for (const Case& c : cases) {
    storetest::WriteAll(path, c.blob);
    auto got = s.Get("hash-secret");
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_FALSE(got.error().Is(secret::ErrNoCredential)) << c.what;
    EXPECT_EQ(got.error().Message().rfind(
                  "could not unseal hash-secret -- it was probably sealed on a different machine "
                  "or under a different account; enrol again: ",
                  0),
              0u)
        << c.what << ": " << got.error().Message();
  }
}

TEST_F(SecretStoreTest, AnEntryAlteredInTheMiddleIsRefused) {
#ifdef _WIN32
  if (platform::UnderWine()) GTEST_SKIP() << "Wine's DPAPI opens a blob altered outside its signature";
#endif
  secret::Store s = store();
  ASSERT_TRUE(s.Put("hash-secret", "signing secret").has_value());
  const std::string path = dir_ / "config/hash-secret.bin";
  std::string blob = storetest::ReadAll(path);
  blob[blob.size() / 2] ^= 1;
  storetest::WriteAll(path, blob);
  auto got = s.Get("hash-secret");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message().rfind("could not unseal hash-secret -- ", 0), 0u) << got.error().Message();
}

TEST_F(SecretStoreTest, ConcurrentFirstSealsAgreeOnOneKey) {
  secret::Store s = store();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { (void)s.Put("entry" + std::to_string(i), "value" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(s.Get("entry" + std::to_string(i)).value_or("?"), "value" + std::to_string(i));
}

TEST(SecretStoreNew, NeedsADirectoryAndCreatesIt) {
  auto none = secret::New("");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "secret store: no directory");

  TempDir dir;
  ASSERT_TRUE(secret::New(dir / "a/b").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));

  storetest::WriteAll(dir / "file", "x");
  auto blocked = secret::New(dir / "file/sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().Message().rfind("secret store: mkdir ", 0), 0u);
}

TEST(SealWording, NamesWhatThisBuildDoes) {
  std::string text = platform::SecretProtection();
#ifdef _WIN32
  EXPECT_NE(text.find("DPAPI"), std::string::npos);
  EXPECT_EQ(text.find("AES-256-GCM"), std::string::npos);
#else
  EXPECT_NE(text.find("AES-256-GCM"), std::string::npos);
  EXPECT_EQ(text.find("DPAPI"), std::string::npos);
#endif
}

}  // namespace
