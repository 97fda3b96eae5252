/*
 * Writes queue::Duration as quoted, unrounded duration text. Reads it back from null, from a JSON
 * string or number that holds a whole nanosecond count, or from duration text.
 */
#include "queue/duration.h"

#include <charconv>

#include "base/json_writer.h"

namespace queue {

namespace {

constexpr const char* kWant = "a duration such as \"1m30s\" or a number of nanoseconds";

}  // namespace

std::string Duration::String() const {
  return base::FormatDuration(base::RoundDuration(D(), std::chrono::seconds(1)));
}

std::string EncodeDuration(Duration d) {
  std::string out;
  base::AppendJsonString(out, base::FormatDuration(d.D()));
  return out;
}

base::Outcome ReadDuration(const base::JsonValue& v, Duration* out) {
  std::string text;
  switch (v.type()) {
    case base::JsonValue::Type::kNull:
      out->nanos = 0;
      return {};
    case base::JsonValue::Type::kString:
      text = v.GetString().value_or("");
      break;
    case base::JsonValue::Type::kNumber:
      text = v.NumberText();
      break;
    default:
      return base::Fail(base::JsonWrongValue(v, kWant));
  }
  // An empty string reads as zero, as null does.
  if (text.empty()) {
    out->nanos = 0;
    return {};
  }
  int64_t n = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  // A leading '+' is skipped only for the integer test, and b != e stops "+" alone from reading as
  // 0. For example, "90000000000" reads as 90s. Text that is not wholly an integer, such as
  // "1m30s", goes whole to ParseDuration.
  if (*b == '+') ++b;
  if (auto [p, ec] = std::from_chars(b, e, n); ec == std::errc() && p == e && b != e) {
    out->nanos = n;
    return {};
  }
  auto d = base::ParseDuration(text);
  if (!d) return base::Fail(base::JsonWrongValue(v, kWant));
  out->nanos = d->count();
  return {};
}

}  // namespace queue
