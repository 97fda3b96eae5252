// The journal's duration: written as quoted duration text, unrounded
// ("36.123456789s"); read from such text, from a quoted or bare whole number
// of nanoseconds, and from empty text or null as zero.
#pragma once

#include <cstdint>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "base/json_read.h"

namespace queue {

struct Duration {
  int64_t nanos = 0;

  base::Duration D() const { return base::Duration(nanos); }
  // The duration text rounded to whole seconds ("36s").
  std::string String() const;
  bool operator==(const Duration&) const = default;
  static Duration Of(base::Duration d) { return Duration{d.count()}; }
};

// The JSON member text, quotes included.
std::string EncodeDuration(Duration d);
base::Outcome ReadDuration(const base::JsonValue& v, Duration* out);

}  // namespace queue
