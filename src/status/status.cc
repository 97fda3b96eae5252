/*
 * Encodes the heartbeat Status as JSON through one table of named fields. Hand-written writers and
 * readers handle the interval, stored as whole nanoseconds, and the two maps keyed by stem; decode
 * reads text back through the same table. Write replaces status.json and makes the service folder
 * only after a write finds it missing. Alive judges freshness from At, State and Interval against
 * the reader's clock.
 */
#include "status/status.h"

#include "base/json_fields.h"
#include "base/path.h"
#include "platform/filesystem.h"

namespace status {

namespace {

constexpr const char* kFile = "status.json";

const base::JsonFields<Resend>& resendFields() {
  using base::JsonField;
  // The function-local static is built once, on first use, and C++ makes that first initialisation
  // thread-safe.
  static const base::JsonFields<Resend> table{
      JsonField("result", &Resend::Result),
      JsonField("at", &Resend::At),
      JsonField("ids", &Resend::IDs, base::JsonOmit::kEmpty),
  };
  return table;
}

void writeInterval(base::JsonWriter& w, std::string_view key, const Status& s) { w.Key(key).DurationNanos(s.Interval); }

base::Outcome readInterval(const base::JsonValue& v, Status* s) {
  int64_t nanos = 0;
  if (auto st = base::ReadJson(v, &nanos); !st) return st;
  s->Interval = base::Duration(nanos);
  return {};
}

// The resends by stem; std::map keeps the stems in byte order.
void writeResends(base::JsonWriter& w, std::string_view key, const Status& s) {
  // An empty map writes no key at all, rather than an empty object.
  if (s.Resends.empty()) return;
  w.Key(key).BeginObject();
  for (const auto& [stem, r] : s.Resends) {
    w.Key(stem);
    resendFields().Write(w, r);
  }
  w.EndObject();
}

base::Outcome readResends(const base::JsonValue& v, Status* s) {
  auto members = v.GetMembers();
  if (!members) return base::Fail(members.error());
  for (const auto& [stem, item] : *members)
    if (auto st = resendFields().Read(item, &s->Resends[stem]); !st)
      return base::Fail(base::JsonErrorAtMember(st.error(), stem));
  return {};
}

void writeErrorFindings(base::JsonWriter& w, std::string_view key, const Status& s) {
  if (s.ErrorFindings.empty()) return;
  w.Key(key).BeginObject();
  for (const auto& [stem, n] : s.ErrorFindings) w.Field(stem, n);
  w.EndObject();
}

base::Outcome readErrorFindings(const base::JsonValue& v, Status* s) {
  auto members = v.GetMembers();
  if (!members) return base::Fail(members.error());
  for (const auto& [stem, item] : *members)
    if (auto st = base::ReadJson(item, &s->ErrorFindings[stem]); !st)
      return base::Fail(base::JsonErrorAtMember(st.error(), stem));
  return {};
}

const base::JsonFields<Status>& statusFields() {
  using base::JsonField;
  using base::JsonOmit;
  static const base::JsonFields<Status> table{
      JsonField("at", &Status::At),
      JsonField("state", &Status::State, JsonOmit::kEmpty),
      JsonField("dir", &Status::Dir),
      JsonField("scanError", &Status::ScanError, JsonOmit::kEmpty),
      JsonField("version", &Status::Version, JsonOmit::kEmpty),
      JsonField<Status>("interval", writeInterval, readInterval),
      JsonField("pid", &Status::PID),
      JsonField("arriving", &Status::Arriving, JsonOmit::kEmpty),
      JsonField<Status>("resends", writeResends, readResends),
      JsonField("signIn", &Status::SignIn, JsonOmit::kEmpty),
      JsonField("signInToken", &Status::SignInToken, JsonOmit::kEmpty),
      JsonField("waiting", &Status::Waiting, JsonOmit::kEmpty),
      JsonField<Status>("errorFindings", writeErrorFindings, readErrorFindings),
  };
  return table;
}

base::Outcome decode(std::string_view text, Status* s) {
  auto doc = base::ParseJson(text);
  if (!doc) return base::Fail(doc.error());
  // Any parse or field error makes Read return none.
  return statusFields().Read(*doc, s);
}

}  // namespace

std::string Status::Encode() const {
  base::JsonWriter w("  ");
  statusFields().Write(w, *this);
  return w.Take();
}

bool Status::Alive(const base::Time& now) const {
  // A record with no time, or one saying the service stopped, is never alive.
  if (At.IsZero() || State == "stopped") return false;
  // A beat dated ahead of now was written by a clock running ahead (or
  // set by hand), not by a service that is running now.
  if (At.Sub(now) > kAheadSlack) return false;
  base::Duration interval = Interval.count() > 0 ? Interval : std::chrono::minutes(30);
  // An interval so long that the allowance does not fit cannot have run
  // out yet.
  int64_t allowance;
  // With a 10-minute interval the allowance is 2 × 10 + 5 = 25 minutes. Either step overflowing
  // int64 means the allowance cannot have run out, so the record counts as alive.
  if (__builtin_mul_overflow(interval.count(), int64_t{2}, &allowance) ||
      __builtin_add_overflow(allowance, base::Duration(std::chrono::minutes(5)).count(), &allowance))
    return true;
  // The comparison is strict: at that 25-minute allowance, a beat 24 minutes old is alive and one
  // exactly 25 minutes old is not.
  return now.Sub(At) < base::Duration(allowance);
}

base::Outcome Write(const std::string& serviceDir, const Status& s) {
  // The folder is there for every beat but the first: it is made when the
  // write finds it missing, not looked at before each one.
  platform::FileSystem& disk = platform::RealFileSystem();
  const std::string path = base::filepath::Join(serviceDir, kFile), text = s.Encode();
  auto st = disk.ReplaceFile(path, text, {.mode = 0644});
  // Only a missing path leads to making the folder and one retry; success or any other error is
  // returned as it is.
  if (st || !base::IsNotExist(st.error())) return st;
  if (auto made = disk.MkdirAll(serviceDir, 0755); !made) return made;
  return disk.ReplaceFile(path, text, {.mode = 0644});
}

std::optional<Status> Read(const std::string& serviceDir) {
  auto data = platform::RealFileSystem().ReadFile(base::filepath::Join(serviceDir, kFile));
  // A missing or unreadable file gives the same none as an undecodable one.
  if (!data) return std::nullopt;
  Status s;
  if (!decode(*data, &s)) return std::nullopt;
  return s;
}

}  // namespace status
