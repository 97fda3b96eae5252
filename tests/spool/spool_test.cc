#include "spool/spool.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storetest/temp_dir.h"

namespace {

using storetest::TempDir;
namespace fs = std::filesystem;

const std::string kKeyA(64, 'a');
const std::string kKeyB = std::string(63, 'b') + "1";

spool::Spool open(const TempDir& dir, int64_t cap = 0) {
  auto s = spool::Open(dir / "spool", cap);
  EXPECT_TRUE(s.has_value());
  return *s;
}

TEST(Spool, KeysAreCaseBlindAndStoredDocumentsAreNeverReplaced) {
  TempDir dir;
  spool::Spool s = open(dir);
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
  const std::string lower = "abcdef0123456789abcdef0123456789";
  ASSERT_TRUE(s.Put(upper, "<doc/>").has_value());
  EXPECT_TRUE(storetest::Exists(dir / ("spool/" + lower + ".xml")));
  EXPECT_EQ(storetest::Temporaries(dir / "spool"), std::vector<std::string>{});
  for (const std::string& key : {upper, lower}) {
    EXPECT_TRUE(s.Has(key));
    EXPECT_EQ(s.Get(key).value_or("?"), "<doc/>");
  }
  ASSERT_TRUE(s.Put(lower, "<other/>").has_value());
  EXPECT_EQ(s.Get(upper).value_or("?"), "<doc/>");
  EXPECT_EQ(s.Digests(), std::vector<std::string>{lower});

  ASSERT_TRUE(s.Remove(lower).has_value());
  EXPECT_FALSE(s.Has(upper));
  EXPECT_FALSE(s.Get(upper).has_value());
  EXPECT_TRUE(s.Remove(upper).has_value());  // already gone
  EXPECT_TRUE(s.Remove("not a key").has_value());
}

TEST(Spool, CapAllowsReachingItExactly) {
  struct Case {
    size_t size;
    bool full;
  } cases[] = {{400, false}, {401, true}};
  for (const Case& c : cases) {
    TempDir dir;
    spool::Spool s = open(dir, 1000);
    ASSERT_TRUE(s.Put(kKeyA, std::string(600, 'x')).has_value());
    auto put = s.Put(kKeyB, std::string(c.size, 'y'));
    EXPECT_EQ(!put.has_value(), c.full) << c.size;
    if (c.full) {
      EXPECT_TRUE(put.error().Is(spool::ErrSpoolFull));
      EXPECT_EQ(put.error().Message(), "spool is full");
      EXPECT_FALSE(s.Has(kKeyB));
    }
  }
  TempDir dir;
  spool::Spool uncapped = open(dir, 0);
  EXPECT_TRUE(uncapped.Put(kKeyA, std::string(5000, 'x')).has_value());
}

TEST(Spool, InvalidKeysAreRefused) {
  TempDir dir;
  spool::Spool s = open(dir);
  for (std::string key : {std::string(15, 'a'), std::string(129, 'a'), std::string(63, 'a') + "g",
                          std::string("../") + std::string(61, 'a')}) {
    auto put = s.Put(key, "x");
    ASSERT_FALSE(put.has_value()) << key;
    EXPECT_EQ(put.error().Message(), "spool: \"" + key + "\" is not a digest");
    EXPECT_FALSE(s.Get(key).has_value());
    EXPECT_FALSE(s.Has(key));
  }
  EXPECT_TRUE(s.Put(std::string(16, 'a'), "x").has_value());
  EXPECT_TRUE(s.Put(std::string(128, 'F'), "x").has_value());
}

TEST(Spool, OpenClearsLeftoversAndListingFollowsAgeThenName) {
  TempDir dir;
  fs::create_directories(dir / "spool");
  storetest::WriteAll(dir / ("spool/" + kKeyA + ".xml.tmp"), "torn");  // as earlier versions left it
  storetest::WriteAll(dir / ("spool/" + kKeyB + ".xml.tmp.1f4a-3-9c0e77d2"), "torn");
  storetest::WriteAll(dir / "spool/notes.xml", "12345");  // counted, not listed
  fs::create_directories(dir / ("spool/" + std::string(32, 'e') + ".xml"));  // a folder: neither
  spool::Spool s = open(dir);
  EXPECT_EQ(storetest::Temporaries(dir / "spool"), std::vector<std::string>{});

  const std::string keyC = std::string(32, 'c');
  ASSERT_TRUE(s.Put(keyC, "cc").has_value());
  ASSERT_TRUE(s.Put(kKeyB, "bbb").has_value());
  ASSERT_TRUE(s.Put(kKeyA, "a").has_value());
  auto when = fs::file_time_type::clock::now();
  fs::last_write_time(dir / ("spool/" + keyC + ".xml"), when - std::chrono::hours(2));
  fs::last_write_time(dir / ("spool/" + kKeyB + ".xml"), when - std::chrono::hours(1));
  fs::last_write_time(dir / ("spool/" + kKeyA + ".xml"), when - std::chrono::hours(1));
  EXPECT_EQ(s.Digests(), (std::vector<std::string>{keyC, kKeyA, kKeyB}));
  spool::Usage u = s.Size();
  EXPECT_EQ(u.bytes, 2 + 3 + 1 + 5);
  EXPECT_EQ(u.count, 4);
}

TEST(Spool, OpenReportsAFolderItCannotMake) {
  TempDir dir;
  storetest::WriteAll(dir / "service", "file");
  auto s = spool::Open(dir / "service/spool", 0);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message().rfind("creating spool " + (dir / "service/spool") + ": mkdir ", 0), 0u)
      << s.error().Message();
}

}  // namespace
