#include "platform/run_lock.h"

#include <gtest/gtest.h>

#include "platform/host.h"
#include "storetest/temp_dir.h"

namespace platform {
namespace {

// A second claim, be it of this process or another, finds the lock taken
// and the holder's id, here and by reading the file; once the holder lets
// go, the next claim takes it.
TEST(ClaimRun, ASecondClaimLearnsTheHolderUntilItLetsGo) {
  storetest::TempDir dir;
  const std::string path = dir / "run.lock";
  auto first = ClaimRun(path);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_FALSE(first->Taken());
  EXPECT_EQ(storetest::ReadAll(path), std::to_string(ProcessId()) + "\n");

  auto second = ClaimRun(path);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_TRUE(second->Taken());
  EXPECT_EQ(second->holder, ProcessId());

  first->lock.reset();
  auto next = ClaimRun(path);
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_FALSE(next->Taken());
}

}  // namespace
}  // namespace platform
