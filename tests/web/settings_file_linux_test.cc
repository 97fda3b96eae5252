// Where the panel's settings live on Linux and who may read them (mode
// bits; Windows keeps the file in the user's own profile).
#include "web/settings_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "ems/ems_sets.h"
#include "storetest/env.h"

namespace web {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFile, OnlyTheUserReadsIt) {
  std::string dir = emstest::freshDir("settings_mode");
  storetest::ScopedEnv config("OSTREL_CONFIG_DIR", dir);
  ASSERT_TRUE(SaveSettings("/exports", false).has_value());
  EXPECT_EQ(fs::status(dir + "/settings.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SettingsFile, UserConfigFolderWithoutOverride) {
  std::string home = emstest::freshDir("xdg");
  storetest::ScopedEnv config("OSTREL_CONFIG_DIR", "");
  storetest::ScopedEnv xdg("XDG_CONFIG_HOME", home);
  EXPECT_EQ(*settingsPath(), home + "/ostrel/settings.json");
}

}  // namespace
}  // namespace web
