#include "base/tick_grid.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

// One taker's turns on a grid of 1s from 0: each asks at the time its work
// ended. A tick that fell due during long work is taken at once, without
// waiting for the next grid point, and the ticks missed then do not pile up.
TEST(TickGrid, LateTicksAreTakenAtOnceAndDoNotPileUp) {
  struct Turn {
    Duration now, wait;
    const char* what;
  } turns[] = {
      {200ms, 800ms, "the first tick, at 1s"},
      {2500ms, 0s, "the tick at 2s fell due during the work"},
      {2600ms, 400ms, "the grid stays: the tick at 3s"},
      {6500ms, 0s, "4s, 5s and 6s missed: one tick"},
      {6700ms, 300ms, "then 7s, not three more at once"},
      {7000ms, 1s, "asked right on the tick just taken: the next one"},
  };
  TickGrid grid(0s, 1s);
  for (const auto& t : turns) EXPECT_EQ(grid.Take(t.now), t.wait) << t.what;
}

}  // namespace
}  // namespace base
