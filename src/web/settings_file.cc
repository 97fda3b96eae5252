/*
 * Reads and writes the panel's settings file through one field table, so loading and saving use
 * the same keys. LoadSettings falls back to defaults at any failed step, and SaveSettings creates
 * the folder before replacing the file.
 */
#include "web/settings_file.h"

#include "base/json_fields.h"
#include "base/path.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"

namespace web {
namespace {

// Built once, on first use, and shared by reads and writes.
const base::JsonFields<Settings>& fields() {
  static const base::JsonFields<Settings> table{
      base::JsonField("dir", &Settings::Dir),
      base::JsonField("watching", &Settings::Watching),
  };
  return table;
}

}  // namespace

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
  // Parsed into a separate record so that a document whose fields do not read returns the
  // defaults, not a half-filled record.
  if (!fields().Read(*doc, &read)) return s;
  return read;
}

base::Outcome SaveSettings(const std::string& folder, bool watching) {
  auto path = settingsPath();
  if (!path) return base::Fail(path.error());
  // On a first save this creates the "ostrel" folder the path names.
  if (auto st = platform::RealFileSystem().MkdirAll(base::filepath::Dir(*path), 0755); !st) return st;
  base::JsonWriter w("  ");
  fields().Write(w, Settings{folder, watching});
  return platform::RealFileSystem().ReplaceFile(*path, w.Take(), {.mode = 0600});
}

}  // namespace web
