/*
 * Runs the agent loop on its own thread over the fixture's runner and fake clock. LoopRun starts
 * it, waits until the loop has set its three timers, and detects each pass by the time of the
 * heartbeat that every pass writes. Stopping it cancels the context and joins the thread. The
 * tests trace the shortened timer for settling sets, interval changes read from config, a kick, a
 * stop, resend requests, and pruning of finished entries. They end with sweepInterval's choice
 * between the option and config.
 */
#include <gtest/gtest.h>

#include <thread>

#include "agent/loop.h"
#include "agent/native_docs.h"
#include "agent/runner_fixture.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "ems/transaction.h"
#include "fakebackend/fake_backend.h"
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

  // Once the constructor returns, the first pass has run and the loop is waiting on its timers.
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
  // Cancelling then joining makes the loop return before the fixture it uses is destroyed.
  ~LoopRun() {
    cancel();
    t.join();
  }
  // The loop waits with its timer, its ticker and the probe's timer set.
  void waitIdle() { f.clock.AwaitTimers(3); }
  // When the last heartbeat, written by every pass, was written.
  base::Time lastPass() {
    // With no status file yet, this gives the zero time, which never equals the clock's now.
    auto s = status::Read(config::ServiceDir(f.configDir));
    return s ? s->At : base::Time();
  }
  // Waits (briefly) for a pass at the fake clock's current time.
  bool passedNow() {
    // The pass runs on the other thread, so this polls for up to about 2 seconds of real time.
    for (int i = 0; i < 2000; ++i) {
      if (lastPass() == f.now()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Waiting until all three timers are set again lets the next step see a finished pass.
  void advance(base::Duration d) {
    f.clock.Advance(d);
    waitIdle();
  }
};

// The incomplete set keeps settling. The first pass and ten more at 30-second steps (sightings 2
// to 11) run on the short timer. After the eleventh, settlingFresh is 0, no pass runs 30 seconds
// later, and the next one comes 10 minutes after the eleventh.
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

// The interval starts at 30 minutes, so seven minutes pass without a pass. With 5 minutes saved,
// the tick at minute 8 runs a pass at once, since 5 minutes have already gone by. The next pass is
// 5 minutes after that.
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

// The interval changes from 10 to 20 minutes at 2.5 minutes in. The tick at 3 minutes moves the
// timer, so no pass comes at 10 minutes, and the next one lands at exactly first + 20 minutes.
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

// A kick 7 seconds after the first pass runs a pass at once. The entry noted afterwards must
// survive the stop in the journal reopened from qPath.
TEST(Loop, AKickRunsAPassAtOnceAndAStopSavesTheJournalAndSaysStopped) {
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
  // Stopping also clears the runner's context.
  EXPECT_FALSE(f.r.ctx.has_value());
  auto saved = queue::Open(f.r.qPath, f.clock).queue;
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->Lookup(std::string(64, 'a')).has_value());
  // The last heartbeat tells the window that the service stopped.
  auto beat = status::Read(config::ServiceDir(f.configDir));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->State, "stopped");
  EXPECT_EQ(beat->Dir, f.exportDir);
  // The final heartbeat says "stopped", keeps the export folder, and no longer counts as alive.
  EXPECT_FALSE(beat->Alive(f.now()));
}

// A request made at 30 seconds is taken up at the 60-second tick, well before the 10-minute timer.
TEST(Loop, APendingResendRequestStartsAPassAtTheNextTick) {
  runnertest::Fixture f;
  LoopRun run(f, minutes(10), false);
  ASSERT_TRUE(run.passedNow());
  run.advance(seconds(30));
  ASSERT_TRUE(resend::Ask(f.configDir, "E9").has_value());
  run.advance(seconds(30));
  EXPECT_TRUE(run.passedNow());
}

// Keep is 30 minutes and passes come every 10. After 60 minutes the shipped entry is still there.
// The pass at 70 minutes prunes it, while the open entry stays.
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
  // The heartbeat may appear before the pass has pruned, so this waits for the loop to go idle.
  run.waitIdle();
  EXPECT_FALSE(f.r.q->Lookup(done).has_value());
  EXPECT_TRUE(f.r.q->Lookup(open).has_value());
  EXPECT_NE(f.out.str().find("pruned 1 finished entries\n"), std::string::npos);
}

// Held for a person, a set and a native document still in the export folder
// outlive a short keep: forgotten, the next pass would take them up as new
// and send them on. An entry whose set has gone is pruned as before.
TEST(Loop, PruningKeepsWhatTheFolderStillHolds) {
  runnertest::Fixture f;
  f.r.writer.emplace(*bms::NewWriterWithOptions({}, f.clock));
  f.r.scanner.OpenCheck = false;
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  const std::string native = "<?xml version=\"1.0\"?>\n<VehicleDamageEstimateAddRq xmlns=\"http://www.cieca.com/BMS\">"
                             "<DocumentInfo><DocumentID>N1</DocumentID></DocumentInfo></VehicleDamageEstimateAddRq>\n";
  storetest::WriteAll(f.exportDir + "/N1.xml", native);
  (void)f.r.scanner.Scan();
  f.clock.Advance(seconds(3));
  auto sets = f.r.scanner.Scan();
  ASSERT_TRUE(sets && sets->size() == 1 && (*sets)[0].Ready());
  auto tx = ems::Read((*sets)[0], true);
  ASSERT_TRUE(tx);
  // The set's key is its content hash and the native document's key is the SHA-256 of its bytes.
  // gone names a set that is not in the folder.
  const std::string setKey = tx->ContentHash, nativeKey = fakebackend::Sha256Hex(native), gone(64, 'c');
  f.r.q->Note(setKey, "E1", tx->Vendor, static_cast<int>(tx->Supplement), "v");
  f.r.q->Note(nativeKey, "N1", kNativeVendor, 0, "v");
  f.r.q->Note(gone, "E2", "C", 0, "v");
  // Failing with the last argument true leaves each entry quarantined, as checked at the end.
  for (const std::string& key : {setKey, nativeKey, gone}) f.r.q->Fail(key, base::Error("refused"), true);

  LoopRun run(f, minutes(10), false, minutes(30));
  // Seven 10-minute steps reach 70 minutes, and the step after reaches 80, so the prune pass
  // certainly runs.
  for (int i = 0; i < 7; ++i) run.advance(minutes(10));
  ASSERT_TRUE(run.passedNow());
  run.advance(minutes(10));
  ASSERT_TRUE(run.passedNow());
  run.waitIdle();
  EXPECT_NE(f.out.str().find("pruned 1 finished entries\n"), std::string::npos) << f.out.str();
  EXPECT_FALSE(f.r.q->Lookup(gone));
  for (const std::string& key : {setKey, nativeKey}) {
    auto e = f.r.q->Lookup(key);
    ASSERT_TRUE(e) << key;
    EXPECT_EQ(e->State, queue::kQuarantined) << e->Stem;
  }
  // Neither kept entry was taken up again as new: nothing was written locally or forwarded.
  EXPECT_EQ(f.out.str().find("written locally"), std::string::npos) << f.out.str();
  EXPECT_EQ(f.out.str().find("forwarded unchanged"), std::string::npos) << f.out.str();
}

// The config interval is used only when the option was not given and a readable config exists. An
// empty dir or a broken file keeps the given value.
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
  // A bare 30 is 30 nanoseconds: refused, the current interval stays.
  storetest::WriteAll(f.configDir + "/config.json", R"({"interval": 30})");
  base::Duration refused{0};
  // A bare 30 is read as 30 nanoseconds and refused. The current 2 minutes stays, and the refused
  // value comes back through the pointer.
  EXPECT_EQ(sweepInterval(f.configDir, minutes(2), true, &refused), minutes(2));
  EXPECT_EQ(refused, base::Duration(30));
}

}  // namespace
}  // namespace agent
