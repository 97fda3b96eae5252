// The journal under Windows, where another program may hold the file
// without sharing it for a moment (a backup, a virus scanner).
#include <gtest/gtest.h>

#include <thread>

#include "queue/queue.h"
#include "storetest/temp_dir.h"
#include "storetest/unreadable.h"
#include "testing/fake_clock.h"

namespace {

// A journal held for a moment as the service starts is read once it is let
// go, not refused ("device or resource busy").
TEST(QueueWindows, AJournalHeldForAMomentIsReadOnceLetGo) {
  storetest::TempDir dir;
  const std::string path = dir / "journal.json";
  storetest::WriteAll(path, R"({"version":1,"entries":[{"hash":")" + std::string(64, 'a') + R"(","stem":"A1"}]})");
  auto held = std::make_unique<storetest::Unreadable>(path);
  ASSERT_TRUE(held->ok());
  // The holder lets go while Open waits: a program's moment, not a sync.
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  base::FakeClock clock(1777629600LL * 1000000000);
  auto o = queue::Open(path, clock);
  holder.join();
  ASSERT_TRUE(o.status.has_value()) << o.status.error().Message();
  ASSERT_NE(o.queue, nullptr);
  EXPECT_EQ(o.queue->Entries().size(), 1u);
}

}  // namespace
