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
      // A number arrives as a float64 in the reader this format grew up
      // with, so a fraction is cut off rather than refused.
      if (auto n = v.GetInt()) {
        out->nanos = *n;
        return {};
      }
      if (auto f = v.GetDouble(); f && *f >= -9.2e18 && *f <= 9.2e18) {
        out->nanos = static_cast<int64_t>(*f);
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
