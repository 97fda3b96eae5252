// The journal is private to the service's account by its mode bits on
// Linux (on Windows the configuration folder's access list protects it).
#include <gtest/gtest.h>

#include <filesystem>

#include "queue/queue.h"
#include "storetest/temp_dir.h"
#include "testing/fake_clock.h"

namespace {

TEST(QueueLinux, TheSavedJournalIsOwnerOnly) {
  storetest::TempDir dir;
  base::FakeClock clock{1777629600LL * 1000000000};
  const std::string path = dir / "journal.json";
  auto o = queue::Open(path, clock);
  ASSERT_NE(o.queue, nullptr);
  o.queue->Note(std::string(64, 'a'), "E", "CCC", 0, "v");
  ASSERT_TRUE(o.queue->Save().has_value());
  auto perms = std::filesystem::status(path).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none);
}

}  // namespace
