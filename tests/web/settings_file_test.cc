/*
 * Checks the settings file round trip. The path follows OSTREL_CONFIG_DIR, and loading with no
 * file gives empty defaults. The first save creates the missing folders and writes indented JSON
 * with escaped backslashes, and a truncated file loads as defaults again.
 */
#include "web/settings_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/path.h"
#include "ems/ems_sets.h"
#include "platform/filesystem.h"
#include "storetest/env.h"

namespace web {
namespace {

namespace fs = std::filesystem;
using base::filepath::Join;

TEST(SettingsFile, SavedWholeAndReadBack) {
  std::string dir = Join(emstest::freshDir("settings"), "not", "yet", "there");
  storetest::ScopedEnv config("OSTREL_CONFIG_DIR", dir);
  const std::string file = Join(dir, "settings.json");
  EXPECT_EQ(*settingsPath(), file);
  EXPECT_EQ(LoadSettings().Dir, "") << "no file yet";

  ASSERT_TRUE(SaveSettings("C:\\Exports", true).has_value()) << "the first save creates the folder";
  auto text = platform::RealFileSystem().ReadFile(file);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\n  \"dir\": \"C:\\\\Exports\",\n  \"watching\": true\n}");
  Settings s = LoadSettings();
  EXPECT_EQ(s.Dir, "C:\\Exports");
  EXPECT_TRUE(s.Watching);

  // A truncated object fails to parse and yields the defaults, not part of the saved settings.
  std::ofstream(file) << "{\"dir\": 7";
  s = LoadSettings();
  EXPECT_EQ(s.Dir, "");
  EXPECT_FALSE(s.Watching);
}

}  // namespace
}  // namespace web
