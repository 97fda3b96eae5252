// The lock file of a single instance on Linux (Windows takes a named mutex,
// which needs no folder).
#include <gtest/gtest.h>

#include "platform/single_instance.h"

namespace platform {
namespace {

TEST(ClaimInstance, FailsWhereNoLockCanBeMade) {
  auto claim = ClaimInstance("x", [] {}, "/nonexistent/folder");
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().Message().find("/nonexistent/folder/x.lock"), std::string::npos);
}

}  // namespace
}  // namespace platform
