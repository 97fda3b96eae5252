/*
 * Take advances next_ by whole intervals, so ticks stay on the grid fixed at start.
 */
#include "base/tick_grid.h"

namespace base {

Duration TickGrid::Take(Duration now) {
  if (next_ > now) {
    Duration wait = next_ - now;
    next_ += interval_;
    return wait;
  }
  next_ += ((now - next_) / interval_ + 1) * interval_;
  return Duration::zero();
}

}  // namespace base
