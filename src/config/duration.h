// A span of time as configuration files hold it: duration text ("30m0s",
// "1.5s") when written; text or a bare whole number of nanoseconds when read.
#pragma once

#include <cstdint>

#include "base/duration.h"
#include "base/error.h"
#include "base/json_read.h"
#include "base/json_writer.h"

namespace config {

struct Duration {
  int64_t nanos = 0;

  base::Duration D() const { return base::Duration(nanos); }
  bool operator==(const Duration&) const = default;
  static Duration Of(base::Duration d) { return Duration{d.count()}; }
};

// Writes the duration text.
void WriteDuration(base::JsonWriter& w, Duration d);
// Reads text ("duration \"x\": time: ..." when it does not parse) or a whole
// number of nanoseconds; anything else, null included, gives
// "duration: want a string like \"30m\"".
base::Outcome ReadDuration(const base::JsonValue& v, Duration* out);

}  // namespace config
