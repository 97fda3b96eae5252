#include "web/settings_file.h"

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"

namespace web {

base::Result<std::string> settingsPath() {
  if (auto dir = platform::Getenv("OSTREL_CONFIG_DIR"); dir && !dir->empty())
    return base::filepath::Join(*dir, "settings.json");
  std::string config = platform::UserConfigDir();
  if (config.empty()) return base::Fail("cannot find the user's configuration folder");
  return base::filepath::Join(config, "ostrel", "settings.json");
}

Settings LoadSettings() {
  Settings s;
  auto path = settingsPath();
  if (!path) return s;
  auto text = platform::RealFileSystem().ReadFile(*path);
  if (!text) return s;
  auto doc = base::ParseJson(*text);
  if (!doc) return s;
  Settings read;
  base::JsonObjectReader r(*doc);
  r.Read("dir", &read.Dir);
  r.Read("watching", &read.Watching);
  if (!r.Finish()) return s;
  return read;
}

base::Status SaveSettings(const std::string& folder, bool watching) {
  auto path = settingsPath();
  if (!path) return base::Fail(path.error());
  if (auto st = platform::RealFileSystem().MkdirAll(base::filepath::Dir(*path), 0755); !st) return st;
  base::JsonWriter w("  ");
  w.BeginObject();
  w.Field("dir", folder);
  w.Field("watching", watching);
  w.EndObject();
  return platform::RealFileSystem().ReplaceFile(*path, w.Take(), {.mode = 0600});
}

}  // namespace web
