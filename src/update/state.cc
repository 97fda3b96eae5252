/*
 * Saves and loads the update record as JSON through one static field table, so writing and reading
 * share the same names and omission rules.
 */
#include "update/state.h"

#include <fmt/format.h>

#include "base/json_fields.h"
#include "base/path.h"
#include "platform/filesystem.h"

namespace update {

std::string StateFile(const std::string& dir) { return base::filepath::Join(dir, "state.json"); }

namespace {

const base::JsonFields<State>& fields() {
  using base::JsonField;
  using base::JsonOmit;
  // The table is built once, on first use. Fields marked kEmpty are left out of the output when
  // they hold their zero value, so a record with ExitCode 0 has no "exitCode" key.
  static const base::JsonFields<State> table{
      JsonField("version", &State::Version),
      JsonField("attempts", &State::Attempts),
      JsonField("result", &State::Result),
      JsonField("exitCode", &State::ExitCode, JsonOmit::kEmpty),
      JsonField("started", &State::Started),
      JsonField("finished", &State::Finished),
      JsonField("log", &State::Log, JsonOmit::kEmpty),
      JsonField("detail", &State::Detail, JsonOmit::kEmpty),
      JsonField("installerPid", &State::InstallerPid, JsonOmit::kEmpty),
      JsonField("confirmed", &State::Confirmed, JsonOmit::kEmpty),
  };
  return table;
}

}  // namespace

void State::WriteJson(base::JsonWriter& w) const { fields().Write(w, *this); }

base::Outcome State::Save(const std::string& dir) const {
  // The dir must exist before ReplaceFile writes into it. If creating it fails, that failure is
  // returned and nothing is written.
  if (auto st = platform::RealFileSystem().MkdirAll(dir, 0755); !st) return st;
  base::JsonWriter w("  ");
  WriteJson(w);
  return platform::RealFileSystem().ReplaceFile(StateFile(dir), w.Take(), {.mode = 0644});
}

const base::Error ErrDamagedState = base::Error::Sentinel("the update record is damaged");

State LoadState(const std::string& dir, base::Outcome* status) {
  base::Outcome ignored;
  base::Outcome& st = status ? *status : ignored;
  // status is reset to success first, so a reused Outcome never keeps an earlier failure. When
  // status is null, st refers to a local that is thrown away.
  st = {};
  const std::string file = StateFile(dir);
  auto text = platform::RealFileSystem().ReadFile(file);
  if (!text) {
    // A missing file is the normal first-run case and leaves status at success. Any other read
    // error is reported, and the zero record is still returned.
    if (!base::IsNotExist(text.error())) st = base::Fail(text.error());
    return State{};
  }
  auto damaged = [&](const base::Error& why) {
    st = base::Fail(base::WrapAs(ErrDamagedState, fmt::format("the update record {} is damaged: {}", file,
                                                              why.Message())));
    return State{};
  };
  auto doc = base::ParseJson(*text);
  if (!doc) return damaged(doc.error());
  State s;
  if (auto read = fields().Read(*doc, &s); !read) return damaged(read.error());
  return s;
}

}  // namespace update
