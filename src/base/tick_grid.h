// The schedule of a ticker: a tick every interval from a start, in
// monotonic time (Clock::Monotonic). A tick that fell due while its taker
// was busy is taken as soon as the taker asks; the ticks it missed
// meanwhile collapse into that one, and the grid stays where it was.
#pragma once

#include "base/duration.h"

namespace base {

class TickGrid {
 public:
  // REQUIRES: interval > 0.
  TickGrid(Duration start, Duration interval) : next_(start + interval), interval_(interval) {}

  // Takes the next tick: how long from now until it falls due, zero when it
  // already has.
  Duration Take(Duration now);

 private:
  Duration next_;
  Duration interval_;
};

}  // namespace base
