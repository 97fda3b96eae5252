/*
 * Tests the agent's gate, a lock that admits one holder at a time. TryLock never blocks, and Lock
 * waits either for the holder or for the end of its context.
 */
#include "agent/gate.h"

#include <gtest/gtest.h>

#include <thread>

namespace agent {
namespace {

TEST(Gate, OneHolderAndTryLockNeverWaits) {
  gate g;
  EXPECT_TRUE(g.TryLock());
  EXPECT_FALSE(g.TryLock());
  g.Unlock();
  EXPECT_TRUE(g.Lock(base::Context::Background()));
  EXPECT_FALSE(g.TryLock());
  g.Unlock();
}

TEST(Gate, LockGivesUpWhenTheContextEnds) {
  gate g;
  g.Lock();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread t([&, c = cancel] { c(); });
  // Blocks until the other thread's cancel ends the context, then fails without taking the gate.
  EXPECT_FALSE(g.Lock(ctx));
  t.join();
  EXPECT_FALSE(g.Lock(ctx));  // already ended
  g.Unlock();
  EXPECT_TRUE(g.TryLock());
}

TEST(Gate, LockWaitsForTheHolder) {
  gate g;
  g.Lock();
  // Unlocking from another thread releases the waiting Lock below.
  std::thread t([&] { g.Unlock(); });
  EXPECT_TRUE(g.Lock(base::Context::Background()));
  t.join();
  g.Unlock();
}

}  // namespace
}  // namespace agent
