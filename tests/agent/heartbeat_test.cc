/*
 * Checks the runner's heartbeat and its idle check. beat writes a status record that status::Read
 * reads back from the service folder under the config dir. A failed write is reported on the
 * fixture's error stream. everythingSent gives a pair: the first says nothing is left to send. In
 * the cases here, the second is false only while a document is held in memory, which a restart
 * would lose. Each test builds a fresh runnertest::Fixture and sets the runner's fields directly.
 */
#include <gtest/gtest.h>

#include "agent/runner_fixture.h"
#include "base/build_info.h"
#include "ems/ems_sets.h"
#include "platform/host.h"
#include "resend/resend.h"
#include "status/status.h"

namespace agent {
namespace {

// With no scan error, a valid credential and nothing queued, the record holds only the base
// fields.
TEST(Beat, WritesOnlyTheAlwaysKeysWhenNothingIsGoingOn) {
  runnertest::Fixture f;
  f.r.expectDelivery = true;
  // Nine hours ahead keeps the credential valid, so no sign-in state shows up in the expected
  // record.
  f.r.cred = [&] { return std::optional<auth::Credential>({.Token = "t", .Secret = "s", .Expires = f.now().Add(std::chrono::hours(9))}); };
  f.r.beat(std::nullopt);
  auto s = status::Read(config::ServiceDir(f.configDir));
  ASSERT_TRUE(s.has_value());
  // Every field left out of want must stay at its default: no scan error, zero counts and no
  // resends.
  status::Status want{.At = f.now(),
                      .State = "running",
                      .Dir = f.exportDir,
                      .Version = std::string(base::BuildVersion()),
                      .Interval = std::chrono::seconds(15),
                      .PID = platform::ProcessId()};
  EXPECT_EQ(*s, want);
}

TEST(Beat, CarriesScanErrorCountsSignInAndFreshOutcomesOnly) {
  runnertest::Fixture f;
  f.r.expectDelivery = true;
  // An expiry equal to the clock's now already counts as expired, as the SignIn check below shows.
  f.r.cred = [&] { return std::optional<auth::Credential>({.Token = "t", .Secret = "s", .Expires = f.now()}); };
  // The settling count becomes Arriving (2), and the one noted queue entry becomes Waiting (1).
  f.r.settling = 2;
  f.r.q->Note(std::string(64, 'a'), "E1", "C", 0, "v");
  // OLD is 61 minutes old and NEW is 59, so the cutoff for fresh outcomes lies between them. Only
  // NEW reaches the record, and OLD is also erased from the runner's map.
  f.r.resends["OLD"] = {.Result = "sent again", .At = f.now().Add(-std::chrono::minutes(61))};
  f.r.resends["NEW"] = {.Result = "on its way", .At = f.now().Add(-std::chrono::minutes(59))};
  f.r.beat(base::Error("scan /x: permission denied"));
  auto s = status::Read(config::ServiceDir(f.configDir));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->ScanError, "scan /x: permission denied");
  EXPECT_EQ(s->Arriving, 2);
  EXPECT_EQ(s->Waiting, 1);
  EXPECT_EQ(s->SignIn, "expired");
  EXPECT_EQ(s->SignInToken, "t");
  EXPECT_EQ(s->Resends.size(), 1u);
  EXPECT_TRUE(s->Resends.contains("NEW"));
  EXPECT_FALSE(f.r.resends.contains("OLD"));  // dropped from the runner too
}

TEST(Beat, ReportsAHeartbeatThatCannotBeWritten) {
  runnertest::Fixture f;
  // A regular file where the service folder must go makes the status write fail. beat reports this
  // on err rather than stopping.
  storetest::WriteAll(f.configDir + "/service", "a file where the folder should be");
  f.r.beat(std::nullopt);
  EXPECT_NE(f.err.str().find("could not write status for the window: "), std::string::npos);
}

// Each source of pending work is added, checked and then removed in turn: a document in memory,
// settling sets, a resend request, an unshipped queue entry and a set that never completes.
TEST(EverythingSent, SaysWhatIsInHandAndWhetherARestartLosesIt) {
  runnertest::Fixture f;
  EXPECT_EQ(f.r.everythingSent(), std::make_pair(true, true));

  // A document held only in memory is both unsent and lost on a restart, hence (false, false).
  f.r.unspooled["k"] = "<doc/>";
  f.r.settling = 0;
  EXPECT_EQ(f.r.everythingSent(), std::make_pair(false, false));
  f.r.unspooled.clear();

  f.r.settling = 1;
  EXPECT_EQ(f.r.everythingSent(), std::make_pair(false, true));
  f.r.settling = 0;

  ASSERT_TRUE(resend::Ask(f.configDir, "E1").has_value());
  EXPECT_EQ(f.r.everythingSent(), std::make_pair(false, true));
  // Marking every pending request done clears the resend folder, so the next case starts without
  // one.
  for (const auto& r : resend::Pending(f.configDir)) r.Done();

  f.r.q->Note(std::string(64, 'a'), "E1", "C", 0, "v");
  EXPECT_EQ(f.r.everythingSent(), std::make_pair(false, true));
  // Only once the entry reaches kShipped does it stop counting as unsent.
  f.r.q->Advance(std::string(64, 'a'), queue::kShipped);
  EXPECT_EQ(f.r.everythingSent(), std::make_pair(true, true));

  // A set that will never be complete keeps the service busy.
  emstest::writeEstimate(f.exportDir, "E2", {"LIN"});
  EXPECT_EQ(f.r.everythingSent(), std::make_pair(false, true));
}

// A set that became ready after the last pass keeps the service busy until a later pass has
// handled it.
TEST(EverythingSent, ASetThatSettledSinceTheLastPassIsNotIdle) {
  runnertest::Fixture f;
  f.r.scanner.OpenCheck = false;
  f.r.lastScan = f.now();  // the last pass saw an empty folder
  f.clock.Advance(std::chrono::seconds(1));
  emstest::writeEstimate(f.exportDir, "E1");
  EXPECT_EQ(f.r.everythingSent(), std::make_pair(false, true));  // first sighting: not ready yet
  f.clock.Advance(std::chrono::seconds(5));
  // The set is now ready, five seconds after its first sighting, but lastScan still predates it.
  EXPECT_EQ(f.r.everythingSent(), std::make_pair(false, true));  // ready, but no pass has handled it
  // Moving lastScan to now stands for a pass that took the set up.
  f.r.lastScan = f.now();
  EXPECT_EQ(f.r.everythingSent(), std::make_pair(true, true));
}

}  // namespace
}  // namespace agent
