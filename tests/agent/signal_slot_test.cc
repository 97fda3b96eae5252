/*
 * Checks that signalSlot keeps at most one pending signal while calling its watcher on every send,
 * and that a new runner starts neither stopping nor open and has no backend.
 */
#include <gtest/gtest.h>

#include "agent/runner.h"

namespace agent {
namespace {

TEST(SignalSlot, HoldsOneSignalAndTellsTheWatcherOfEverySend) {
  signalSlot s;
  int woken = 0;
  s.Watch([&] { ++woken; });
  EXPECT_FALSE(s.TryReceive());
  EXPECT_TRUE(s.Send());
  EXPECT_FALSE(s.Send());  // a waiting signal is enough
  EXPECT_EQ(woken, 2);
  EXPECT_TRUE(s.TryReceive());
  EXPECT_FALSE(s.TryReceive());
  s.Watch(nullptr);
  EXPECT_TRUE(s.Send());
  EXPECT_EQ(woken, 2);
}

TEST(Runner, StartsOutsideTheLoopAndNeverStops) {
  runner r;
  EXPECT_FALSE(r.stopping());
  EXPECT_FALSE(r.open.load());
  EXPECT_EQ(r.backendRef.load(), nullptr);
}

}  // namespace
}  // namespace agent
