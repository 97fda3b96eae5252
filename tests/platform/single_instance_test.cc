/*
 * Checks single-instance claims end to end in a temporary folder. A first claim holds the name.
 * Each later claim of the same name reports that one is running and wakes the holder's callback
 * once. Resetting the holder's lock lets the next claim take over, and a different name is claimed
 * on its own.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "storetest/temp_dir.h"

namespace platform {
namespace {

TEST(ClaimInstance, ASecondClaimWakesTheHolderUntilItEnds) {
  storetest::TempDir dir;
  std::atomic<int> woken{0};
  auto first = ClaimInstance("com.example.test-instance", [&] { woken++; }, dir.path());
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_FALSE(first->AlreadyRunning());

  for (int i = 1; i <= 2; i++) {
    auto second = ClaimInstance("com.example.test-instance", [] {}, dir.path());
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_TRUE(second->AlreadyRunning());
    // Polls up to 10000 times at 1 ms, about ten seconds, because the wake-up need not have
    // arrived when ClaimInstance returns. The count must then be exactly i, so each later claim
    // wakes the holder once.
    for (int n = 0; n < 10000 && woken < i; n++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(woken, i);
  }

  // Once the holder ends, the next start takes the lock (and the socket the
  // holder left is no obstacle).
  first->lock.reset();
  auto next = ClaimInstance("com.example.test-instance", [] {}, dir.path());
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_FALSE(next->AlreadyRunning());

  auto other = ClaimInstance("com.example.other", [] {}, dir.path());
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->AlreadyRunning());
}

}  // namespace
}  // namespace platform
