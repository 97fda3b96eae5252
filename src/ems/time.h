// Points in time as the EMS reader keeps them: file modification times,
// scan times and the envelope's creation and transmission times.
#pragma once

#include <functional>

#include "base/gotime.h"

namespace ems {

using Time = base::Time;
// A clock the scanner reads once per scan; tests hand in their own.
using Clock = std::function<Time()>;

// The system's wall clock.
Time systemNow();

}  // namespace ems
