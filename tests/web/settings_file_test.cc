#include "web/settings_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ems/ems_sets.h"
#include "platform/filesystem.h"

namespace web {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFile, SavedWholeAndReadBack) {
  std::string dir = emstest::freshDir("settings") + "/not/yet/there";
  ::setenv("OSTREL_CONFIG_DIR", dir.c_str(), 1);
  EXPECT_EQ(*settingsPath(), dir + "/settings.json");
  EXPECT_EQ(LoadSettings().Dir, "") << "no file yet";

  ASSERT_TRUE(SaveSettings("C:\\Exports", true).has_value()) << "the first save creates the folder";
  auto text = platform::RealFileSystem().ReadFile(dir + "/settings.json");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\n  \"dir\": \"C:\\\\Exports\",\n  \"watching\": true\n}");
  EXPECT_EQ(fs::status(dir + "/settings.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  Settings s = LoadSettings();
  EXPECT_EQ(s.Dir, "C:\\Exports");
  EXPECT_TRUE(s.Watching);

  std::ofstream(dir + "/settings.json") << "{\"dir\": 7";
  s = LoadSettings();
  EXPECT_EQ(s.Dir, "");
  EXPECT_FALSE(s.Watching);
}

TEST(SettingsFile, UserConfigFolderWithoutOverride) {
  std::string home = emstest::freshDir("xdg");
  ::setenv("OSTREL_CONFIG_DIR", "", 1);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  EXPECT_EQ(*settingsPath(), home + "/ostrel/settings.json");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace web
