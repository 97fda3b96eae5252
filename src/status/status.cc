#include "status/status.h"

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "platform/filesystem.h"

namespace status {

namespace {

constexpr const char* kFile = "status.json";

void writeResend(base::JsonWriter& w, const Resend& r) {
  w.BeginObject();
  w.Field("result", r.Result);
  w.Field("at", r.At);
  w.FieldWhenNotEmpty("ids", r.IDs);
  w.EndObject();
}

base::Status readResend(const base::JsonValue& v, Resend* r) {
  base::JsonObjectReader rd(v);
  rd.Read("result", &r->Result);
  rd.Read("at", &r->At);
  rd.Read("ids", &r->IDs);
  return rd.Finish();
}

base::Status decode(std::string_view text, Status* s) {
  auto doc = base::ParseJson(text);
  if (!doc) return base::Fail(doc.error());
  base::JsonObjectReader r(*doc);
  r.Read("at", &s->At);
  r.Read("state", &s->State);
  r.Read("dir", &s->Dir);
  r.Read("scanError", &s->ScanError);
  r.Read("version", &s->Version);
  int64_t interval = 0;
  r.Read("interval", &interval);
  r.Read("pid", &s->PID);
  r.Read("arriving", &s->Arriving);
  r.Read("resends", [s](const base::JsonValue& x) -> base::Status {
    auto members = x.GetMembers();
    if (!members) return base::Fail(members.error());
    for (const auto& [stem, item] : *members)
      if (auto st = readResend(item, &s->Resends[stem]); !st) return st;
    return {};
  });
  r.Read("signIn", &s->SignIn);
  r.Read("signInToken", &s->SignInToken);
  r.Read("waiting", &s->Waiting);
  s->Interval = base::Duration(interval);
  return r.Finish();
}

}  // namespace

std::string Status::Encode() const {
  base::JsonWriter w("  ");
  w.BeginObject();
  w.Field("at", At);
  w.FieldWhenNotEmpty("state", State);
  w.Field("dir", Dir);
  w.FieldWhenNotEmpty("scanError", ScanError);
  w.FieldWhenNotEmpty("version", Version);
  w.Key("interval").DurationNanos(Interval);
  w.Field("pid", PID);
  w.FieldWhenNotEmpty("arriving", Arriving);
  if (!Resends.empty()) {
    w.Key("resends").BeginObject();
    for (const auto& [stem, r] : Resends) {  // std::map: byte order of the stems
      w.Key(stem);
      writeResend(w, r);
    }
    w.EndObject();
  }
  w.FieldWhenNotEmpty("signIn", SignIn);
  w.FieldWhenNotEmpty("signInToken", SignInToken);
  w.FieldWhenNotEmpty("waiting", Waiting);
  w.EndObject();
  return w.Take();
}

bool Status::Alive(const base::Time& now) const {
  if (At.IsZero()) return false;
  base::Duration interval = Interval.count() > 0 ? Interval : std::chrono::minutes(30);
  return now.Sub(At) < 2 * interval + std::chrono::minutes(5);
}

base::Status Write(const std::string& serviceDir, const Status& s) {
  if (auto st = platform::RealFileSystem().MkdirAll(serviceDir, 0755); !st) return st;
  return platform::RealFileSystem().ReplaceFile(base::filepath::Join(serviceDir, kFile), s.Encode(), {.mode = 0644});
}

std::optional<Status> Read(const std::string& serviceDir) {
  auto data = platform::RealFileSystem().ReadFile(base::filepath::Join(serviceDir, kFile));
  if (!data) return std::nullopt;
  Status s;
  if (!decode(*data, &s)) return std::nullopt;
  return s;
}

}  // namespace status
