#include "config/duration.h"

#include "base/gofmt.h"

namespace config {

void WriteDuration(base::JsonWriter& w, Duration d) { w.DurationText(d.D()); }

base::Outcome ReadDuration(const base::JsonValue& v, Duration* out) {
  switch (v.type()) {
    case base::JsonValue::Type::kString: {
      std::string text = v.GetString().value_or("");
      auto d = base::ParseDuration(text);
      if (!d) return base::Fail(base::Wrap(d.error(), "duration " + base::Quote(text)));
      out->nanos = d->count();
      return {};
    }
    case base::JsonValue::Type::kNumber: {
      // Only a whole number written as one: 1.5e9 or 5.0 is no count of
      // nanoseconds, and cutting a fraction off would read a value the
      // writer never meant.
      if (auto n = v.GetInt()) {
        out->nanos = *n;
        return {};
      }
      break;
    }
    default:
      break;
  }
  return base::Fail("duration: want a string like \"30m\"");
}

}  // namespace config
