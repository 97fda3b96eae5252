/*
 * Checks cancellation contexts. Canceling a context reaches only the contexts derived from it.
 * Deadlines are read from a Clock, and a child's deadline is never later than its parent's. Wait
 * and Sleep report whether the time or the cancellation came first, and AfterFunc callbacks run
 * once. FakeClock moves only on Advance, which lets deadline edges be checked to the millisecond,
 * and PendingTimers shows whether a context still holds a timer.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/fake_clock.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesDescendantsOnly) {
  auto root = Context::Background();
  auto [parent, cancel_parent] = WithCancel(root);
  auto [child, cancel_child] = WithCancelCause(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  auto [sibling, cancel_sibling] = WithCancel(parent);
  // Err gives a status that is true while no error is set.
  EXPECT_TRUE(child.Err());

  static const Error kStopping = Error::Sentinel("service stopping");
  // The first cause wins and the second is ignored. Err still says plain "canceled", while Cause
  // carries the given sentinel down to the grandchild.
  cancel_child(kStopping);
  cancel_child(Error("second cause is ignored"));
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(child.Err().error().Is(ContextCanceled()));
  EXPECT_EQ(child.Err().error().Message(), "context canceled");
  EXPECT_TRUE(grandchild.Cause().error().Is(kStopping));
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());

  // A cancel without a cause leaves ContextCanceled as the Cause.
  cancel_parent();
  EXPECT_TRUE(sibling.Cause().error().Is(ContextCanceled()));
  // A context derived from a parent that is already done is done as soon as it is made.
  auto [late, cancel_late] = WithCancel(parent);  // born of a done parent
  EXPECT_TRUE(late.Done());
  EXPECT_FALSE(root.Done());
}

TEST(Context, DeadlinesFollowTheClock) {
  FakeClock clock;
  FakeClock wall(1777629600LL * 1000000000LL);  // 2026-05-01T10:00:00Z
  wall.Advance(1500ms);
  // The wall clock's formatted time drops trailing zeros from the fraction: 1500 ms shows as .5.
  EXPECT_EQ(Now(wall).UTC().FormatRFC3339Nano(), "2026-05-01T10:00:01.5Z");
  auto [ctx, cancel] = WithTimeout(Context::Background(), clock, 10s);
  // Deadline is a monotonic reading on the clock, which starts at zero, so a 10 s timeout reads
  // 10s.
  EXPECT_EQ(ctx.Deadline(), Duration(10s));
  // The child keeps the earlier of its parent's deadline and its own.
  auto [inner, cancel_inner] = WithTimeout(ctx, clock, 1h);  // the parent's earlier deadline holds
  EXPECT_EQ(inner.Deadline(), Duration(10s));
  auto [shorter, cancel_shorter] = WithTimeout(ctx, clock, 3s);

  clock.Advance(3s);
  EXPECT_TRUE(shorter.Err().error().Is(DeadlineExceeded()));
  EXPECT_FALSE(ctx.Done());
  // At 9.999 s the 10 s context is still running, and it is done at exactly 10 s.
  clock.Advance(6999ms);
  EXPECT_FALSE(ctx.Done());
  clock.Advance(1ms);
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(inner.Err().error().Message(), "context deadline exceeded");
  EXPECT_FALSE(inner.Err().error().Is(ContextCanceled()));

  // A deadline already in the past makes the context done with DeadlineExceeded at creation.
  auto [past, cancel_past] = WithDeadline(Context::Background(), clock, clock.Monotonic() - 1s);
  EXPECT_TRUE(past.Err().error().Is(DeadlineExceeded()));
}

TEST(Context, CancelReleasesTimerAndKeepsCanceled) {
  FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Context::Background(), clock, 10s);
  EXPECT_EQ(clock.PendingTimers(), 1u);
  // Cancel releases the timer, so advancing past the old deadline cannot turn Canceled into
  // DeadlineExceeded.
  cancel();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(1h);
  EXPECT_TRUE(ctx.Err().error().Is(ContextCanceled()));
}

TEST(Context, WaitTellsWhichCameFirst) {
  FakeClock clock;
  auto [ctx, cancel] = WithCancel(Context::Background());

  std::atomic<int> result{-1};
  // Wait returns true when the context finishes first and false when the time runs out.
  // AwaitTimers(1) blocks until the thread has set its timer, so Advance cannot run before the
  // wait begins.
  std::thread t([&] { result = ctx.Wait(clock, 5s) ? 1 : 0; });
  clock.AwaitTimers(1);
  clock.Advance(4s);
  EXPECT_EQ(result, -1);
  clock.Advance(1s);
  t.join();
  EXPECT_EQ(result, 0);  // the time passed

  // Sleep returns true only when the full time has passed. Here the cancel ends it early and
  // leaves no timer behind.
  std::thread s([&] { result = clock.Sleep(ctx, 1h) ? 1 : 0; });
  clock.AwaitTimers(1);
  cancel();
  s.join();
  EXPECT_EQ(result, 0);  // the sleep reported the cancellation
  EXPECT_EQ(clock.PendingTimers(), 0u);
  // Wait on a done context returns true at once, and Wait on Background for 0 s returns false.
  EXPECT_TRUE(ctx.Wait(clock, 1h));
  EXPECT_FALSE(Context::Background().Wait(clock, 0s));
}

TEST(Context, RealClockTimersFire) {
  Clock& clock = RealClock();
  // The same rules are checked against the real clock, with WaitDone blocking until the 2 ms
  // timeout fires.
  auto [ctx, cancel] = WithTimeout(Context::Background(), clock, 2ms);
  ctx.WaitDone();
  EXPECT_TRUE(ctx.Err().error().Is(DeadlineExceeded()));
  Duration start = clock.Monotonic();
  EXPECT_TRUE(clock.Sleep(Context::Background(), 1ms));
  EXPECT_GE(clock.Monotonic() - start, 1ms);
  EXPECT_GT(clock.NowUnixNanos(), 1700000000LL * 1000000000LL);
}

// Eight threads each derive 200 children, canceling every odd one, while the root is canceled
// concurrently. Every thread must still see the root done.
TEST(Context, ConcurrentCancelAndDerive) {
  auto [root, cancel_root] = WithCancel(Context::Background());
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&, root = root] {
      for (int k = 0; k < 200; k++) {
        auto [c, cancel] = WithCancel(root);
        if (k % 2) cancel();
      }
      root.WaitDone();
      done++;
    });
  }
  cancel_root();
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 8);
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(ContextAfterFunc, RunsOnceOnCancelUnlessStopped) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int ran = 0, stopped = 0;
  // AfterFunc returns a stop function. stop returns true when it kept the callback from running
  // and false once the callback has run. A second cancel does not run callbacks again.
  auto stop = ctx.AfterFunc([&] { ran++; });
  auto stop2 = ctx.AfterFunc([&] { stopped++; });
  EXPECT_TRUE(stop2());
  cancel();
  cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(stopped, 0);
  EXPECT_FALSE(stop());
  // Registered on a context that is already done: runs at once.
  ctx.AfterFunc([&] { ran++; });
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace base
