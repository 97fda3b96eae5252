#include "resend/resend.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "storetest/temp_dir.h"

namespace {

using namespace std::chrono;
using storetest::TempDir;

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  auto list = platform::RealFileSystem().ListDir(dir);
  for (const auto& e : *list) out.push_back(e.name);
  return out;
}

system_clock::time_point at(int64_t unixNanos) {
  return system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(unixNanos)));
}

TEST(ResendAsk, CreatesOneEmptyFileNamedAfterTheUpperCasedStem) {
  TempDir dir;
  ASSERT_TRUE(resend::Ask(dir.path(), "abc_12", at(1767225600123456789)).has_value());
  auto files = names(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("resend-ABC_12-1767225600123456789-")) << files[0];
  EXPECT_TRUE(files[0].ends_with(".req"));
  std::string random = files[0].substr(34, files[0].size() - 34 - 4);
  EXPECT_FALSE(random.empty());
  EXPECT_EQ(random.find_first_not_of("0123456789"), std::string::npos) << random;
  EXPECT_EQ(std::filesystem::file_size(dir / files[0]), 0u);

  // The same stem and instant still gets a fresh name.
  ASSERT_TRUE(resend::Ask(dir.path(), "ABC_12", at(1767225600123456789)).has_value());
  EXPECT_EQ(names(dir.path()).size(), 2u);
}

TEST(ResendAsk, RefusesWhatIsNotAnEstimateNumber) {
  TempDir dir;
  for (std::string stem : {"ab-c", "", "A234567890123456X", "a/b", "..", "ÄB"}) {
    auto st = resend::Ask(dir.path(), stem);
    ASSERT_FALSE(st.has_value()) << stem;
    EXPECT_TRUE(st.error().Is(resend::ErrNotEstimateNumber)) << stem;
  }
  EXPECT_TRUE(resend::Ask(dir.path(), "A234567890123456").has_value());  // 16 is the limit
  EXPECT_EQ(names(dir.path()).size(), 1u);
}

TEST(ResendPending, GroupsByStemAndAgesFromTheNewestFile) {
  TempDir dir;
  const int64_t base = 1767225600000000000;
  for (const std::string& name : std::vector<std::string>{
           "resend-B1-" + std::to_string(base) + "-7.req",
           "resend-A1-" + std::to_string(base + 2'000'000'000) + "-1.req",
           "resend-A1-" + std::to_string(base) + "-9.req",
           "resend-C1-notanumber-3.req",  // listed, age zero
           "resend-D-1-" + std::string("x.req"),
           "resend-BAD!-1-2.req",         // stem outside the pattern
           "resend-.req",
           "other.req",
           "resend-E1-1-2.txt",
       })
    storetest::WriteAll(dir / name, "");

  auto pending = resend::Pending(dir.path());
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_EQ(pending[0].Stem, "A1");
  ASSERT_EQ(pending[0].Files.size(), 2u);
  EXPECT_EQ(pending[0].Files[0], dir / ("resend-A1-" + std::to_string(base) + "-9.req"));
  EXPECT_EQ(pending[1].Stem, "B1");
  EXPECT_EQ(pending[2].Stem, "C1");
  EXPECT_EQ(pending[3].Stem, "D");

  auto now = at(base + 60'000'000'000);
  EXPECT_EQ(pending[0].Age(now), seconds(58));  // from the newer file
  EXPECT_EQ(pending[1].Age(now), seconds(60));
  EXPECT_EQ(pending[2].Age(now), nanoseconds(0));
  EXPECT_EQ(resend::Request{}.Age(now), nanoseconds(0));

  pending[0].Done();
  pending[0].Done();  // already gone: ignored
  auto after = resend::Pending(dir.path());
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].Stem, "B1");
}

// Files of one estimate in other cases are one request, aged from its
// newest file wherever that sorts.
TEST(ResendPending, OneRequestPerEstimateWhateverTheCase) {
  TempDir dir;
  const int64_t base = 1767225600000000000;
  storetest::WriteAll(dir / ("resend-ACC1-" + std::to_string(base + 5'000'000'000) + "-1.req"), "");
  storetest::WriteAll(dir / ("resend-acc1-" + std::to_string(base) + "-2.req"), "");
  storetest::WriteAll(dir / ("resend-Acc2-" + std::to_string(base) + "-3.req"), "");
  auto pending = resend::Pending(dir.path());
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].Stem, "ACC1");
  EXPECT_EQ(pending[0].Files.size(), 2u);
  EXPECT_EQ(pending[0].Age(at(base + 60'000'000'000)), seconds(55));
  EXPECT_EQ(pending[1].Stem, "Acc2");
  pending[0].Done();
  EXPECT_EQ(resend::Pending(dir.path()).size(), 1u);
}

TEST(ResendPending, AMissingFolderHasNone) {
  EXPECT_TRUE(resend::Pending("/nonexistent/ostrel").empty());
}

}  // namespace
