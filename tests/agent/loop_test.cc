#include <gtest/gtest.h>

#include <thread>

#include "agent/loop.h"
#include "agent/runner_fixture.h"
#include "ems/ems_sets.h"
#include "resend/resend.h"
#include "status/status.h"

namespace agent {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The loop on its own task over the fixture's runner, stopped at the end.
struct LoopRun {
  runnertest::Fixture& f;
  base::Context ctx;
  base::CancelFunc cancel;
  base::Outcome result;
  std::thread t;

  LoopRun(runnertest::Fixture& fx, base::Duration interval, bool intervalNotGiven,
          base::Duration keep = std::chrono::hours(720))
      : f(fx), ctx(base::Context::Background()) {
    auto [c, stop] = base::WithCancel(base::Context::Background());
    ctx = c;
    cancel = stop;
    t = std::thread([this, interval, intervalNotGiven, keep] {
      result = loop(f.r, ctx, *f.r.q, interval, keep, nullptr, f.configDir, intervalNotGiven);
    });
    waitIdle();
  }
  ~LoopRun() {
    cancel();
    t.join();
  }
  // The loop waits with its timer, its ticker and the probe's timer set.
  void waitIdle() { f.clock.AwaitTimers(3); }
  // When the last heartbeat, written by every pass, was written.
  base::Time lastPass() {
    auto s = status::Read(config::ServiceDir(f.configDir));
    return s ? s->At : base::Time();
  }
  // Waits (briefly) for a pass at the fake clock's current time.
  bool passedNow() {
    for (int i = 0; i < 2000; ++i) {
      if (lastPass() == f.now()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void advance(base::Duration d) {
    f.clock.Advance(d);
    waitIdle();
  }
};

TEST(Loop, SettlingSetsShortenTheTimerForTenSightingsOnly) {
  runnertest::Fixture f;
  emstest::writeEstimate(f.exportDir, "E1", {"LIN"});  // incomplete for good
  LoopRun run(f, minutes(10), false);
  ASSERT_TRUE(run.passedNow());
  for (int sighting = 2; sighting <= 11; ++sighting) {
    run.advance(seconds(30));
    ASSERT_TRUE(run.passedNow()) << "sighting " << sighting;
  }
  EXPECT_EQ(f.r.settling, 1);
  EXPECT_EQ(f.r.settlingFresh, 0);
  base::Time eleventh = f.now();
  run.advance(seconds(30));
  EXPECT_EQ(run.lastPass(), eleventh);  // the normal interval applies now
  run.advance(minutes(9) + seconds(30));
  EXPECT_TRUE(run.passedNow());
}

TEST(Loop, AShorterIntervalInConfigStartsAPassAtTheNextTick) {
  runnertest::Fixture f;
  config::Config c = config::Defaults();  // interval 30 minutes
  ASSERT_TRUE(config::Save(c, f.configDir).has_value());
  LoopRun run(f, minutes(30), true);
  ASSERT_TRUE(run.passedNow());
  base::Time first = f.now();
  for (int i = 0; i < 7; ++i) run.advance(minutes(1));
  EXPECT_EQ(run.lastPass(), first);
  c.Interval = config::Duration::Of(minutes(5));
  ASSERT_TRUE(config::Save(c, f.configDir).has_value());
  run.advance(minutes(1));
  ASSERT_TRUE(run.passedNow());
  EXPECT_NE(f.out.str().find("checking every 5m0s from now on\n"), std::string::npos) << f.out.str();
  base::Time eighth = f.now();
  for (int i = 0; i < 4; ++i) run.advance(minutes(1));
  EXPECT_EQ(run.lastPass(), eighth);
  run.advance(minutes(1));
  EXPECT_TRUE(run.passedNow());
}

TEST(Loop, ALongerIntervalMovesTheTimerFromTheLastPass) {
  runnertest::Fixture f;
  config::Config c = config::Defaults();
  c.Interval = config::Duration::Of(minutes(10));
  ASSERT_TRUE(config::Save(c, f.configDir).has_value());
  LoopRun run(f, minutes(10), true);
  ASSERT_TRUE(run.passedNow());
  base::Time first = f.now();
  run.advance(seconds(150));
  c.Interval = config::Duration::Of(minutes(20));
  ASSERT_TRUE(config::Save(c, f.configDir).has_value());
  run.advance(seconds(30));  // the tick at 3 minutes notices it
  for (int i = 0; i < 16; ++i) run.advance(minutes(1));
  EXPECT_EQ(run.lastPass(), first);  // not at 10 minutes any more
  run.advance(seconds(60));
  EXPECT_TRUE(run.passedNow());
  EXPECT_EQ(f.now(), first.Add(minutes(20)));
}

TEST(Loop, AKickRunsAPassAtOnceAndAStopSavesTheJournal) {
  runnertest::Fixture f;
  base::Outcome result;
  {
    LoopRun run(f, minutes(10), false);
    ASSERT_TRUE(run.passedNow());
    f.clock.Advance(seconds(7));
    f.r.kick.Send();
    EXPECT_TRUE(run.passedNow());
    f.r.q->Note(std::string(64, 'a'), "E1", "C", 0, "v");
    run.waitIdle();
  }
  EXPECT_FALSE(f.r.ctx.has_value());
  auto saved = queue::Open(f.r.qPath, f.clock).queue;
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->Lookup(std::string(64, 'a')).has_value());
}

TEST(Loop, APendingResendRequestStartsAPassAtTheNextTick) {
  runnertest::Fixture f;
  LoopRun run(f, minutes(10), false);
  ASSERT_TRUE(run.passedNow());
  run.advance(seconds(30));
  ASSERT_TRUE(resend::Ask(f.configDir, "E9").has_value());
  run.advance(seconds(30));
  EXPECT_TRUE(run.passedNow());
}

TEST(Loop, PrunesFinishedEntriesAfterTheFirstPassPastTheHour) {
  runnertest::Fixture f;
  const std::string done(64, 'a'), open(64, 'b');
  f.r.q->Note(done, "E1", "C", 0, "v");
  f.r.q->Advance(done, queue::kShipped);
  f.r.q->Note(open, "E2", "C", 0, "v");
  LoopRun run(f, minutes(10), false, minutes(30));
  for (int i = 0; i < 6; ++i) run.advance(minutes(10));
  ASSERT_TRUE(run.passedNow());
  EXPECT_TRUE(f.r.q->Lookup(done).has_value());  // an hour exactly: not yet
  run.advance(minutes(10));
  ASSERT_TRUE(run.passedNow());
  run.waitIdle();
  EXPECT_FALSE(f.r.q->Lookup(done).has_value());
  EXPECT_TRUE(f.r.q->Lookup(open).has_value());
  EXPECT_NE(f.out.str().find("pruned 1 finished entries\n"), std::string::npos);
}

TEST(SweepInterval, TakesConfigOnlyWhenTheOptionWasNotGiven) {
  runnertest::Fixture f;
  config::Config c = config::Defaults();
  c.Interval = config::Duration::Of(minutes(7));
  ASSERT_TRUE(config::Save(c, f.configDir).has_value());
  EXPECT_EQ(sweepInterval(f.configDir, minutes(1), true), minutes(7));
  EXPECT_EQ(sweepInterval(f.configDir, minutes(1), false), minutes(1));
  EXPECT_EQ(sweepInterval("", minutes(1), true), minutes(1));
  storetest::WriteAll(f.configDir + "/config.json", "{broken");
  EXPECT_EQ(sweepInterval(f.configDir, minutes(1), true), minutes(1));
}

}  // namespace
}  // namespace agent
