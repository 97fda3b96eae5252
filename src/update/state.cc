#include "update/state.h"

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "platform/filesystem.h"

namespace update {

std::string StateFile(const std::string& dir) { return base::filepath::Join(dir, "state.json"); }

void State::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.Field("version", Version);
  w.Field("attempts", Attempts);
  w.Field("result", Result);
  w.FieldWhenNotEmpty("exitCode", ExitCode);
  w.Field("started", Started);
  w.Field("finished", Finished);
  w.FieldWhenNotEmpty("log", Log);
  w.FieldWhenNotEmpty("detail", Detail);
  w.FieldWhenNotEmpty("installerPid", InstallerPid);
  w.FieldWhenNotEmpty("confirmed", Confirmed);
  w.EndObject();
}

base::Status State::Save(const std::string& dir) const {
  if (auto st = platform::RealFileSystem().MkdirAll(dir, 0755); !st) return st;
  base::JsonWriter w("  ");
  WriteJson(w);
  return platform::RealFileSystem().ReplaceFile(StateFile(dir), w.Take(), {.mode = 0644});
}

State LoadState(const std::string& dir) {
  State s;
  auto text = platform::RealFileSystem().ReadFile(StateFile(dir));
  if (!text) return s;
  auto doc = base::ParseJson(*text);
  if (!doc) return s;
  base::JsonObjectReader r(*doc);
  r.Read("version", &s.Version)
      .Read("attempts", &s.Attempts)
      .Read("result", &s.Result)
      .Read("exitCode", &s.ExitCode)
      .Read("started", &s.Started)
      .Read("finished", &s.Finished)
      .Read("log", &s.Log)
      .Read("detail", &s.Detail)
      .Read("installerPid", &s.InstallerPid)
      .Read("confirmed", &s.Confirmed);
  return s;
}

}  // namespace update
