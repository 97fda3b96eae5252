#include <gtest/gtest.h>

#include "agent/runner_fixture.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "status/status.h"

namespace agent {
namespace {

TEST(Pass, AScanErrorStillWritesTheHeartbeat) {
  runnertest::Fixture f;
  f.r.scanner.Dir = f.tmp / "gone";
  f.r.dir = f.r.scanner.Dir;
  EXPECT_EQ(f.r.pass(), 0);
  ASSERT_TRUE(f.r.scanErr.has_value());
  auto beat = status::Read(config::ServiceDir(f.configDir));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->ScanError, f.r.scanErr->Message());
  EXPECT_NE(f.err.str().find("scan: " + f.r.scanErr->Message() + "\n"), std::string::npos);
  EXPECT_TRUE(f.work.TryLock());  // the pass gave the gate back
  f.work.Unlock();
}

TEST(Pass, HandlesReadySetsAndCountsSettlingOnes) {
  runnertest::Fixture f;
  f.r.writer.emplace(*bms::NewWriterWithOptions({}, f.clock));
  f.r.scanner.OpenCheck = false;
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  EXPECT_EQ(f.r.pass(), 0);  // first sighting: still settling
  EXPECT_EQ(f.r.settling, 1);
  EXPECT_EQ(f.r.settlingFresh, 1);
  f.clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(f.r.pass(), 1);
  EXPECT_EQ(f.r.lastScan, f.now());
  EXPECT_EQ(f.r.settling, 0);
  EXPECT_TRUE(f.r.settlingSeen.empty());
  EXPECT_EQ(f.r.pass(), 0);  // shipped already
  EXPECT_FALSE(f.r.scanErr.has_value());
}

}  // namespace
}  // namespace agent
