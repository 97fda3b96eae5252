#include "update/state.h"

#include <gtest/gtest.h>

#include "base/path.h"
#include "storetest/temp_dir.h"

namespace update {
namespace {

TEST(State, WrittenWithItsOmissionsAndReadBack) {
  storetest::TempDir dir;
  std::string updates = base::filepath::Join(dir.path(), "service", "updates");
  State s;
  s.Version = "2026.12.10";
  s.Attempts = 1;
  s.Result = "installing";
  s.Started = base::ParseRFC3339("2026-12-16T09:00:00.5+01:00").value();
  ASSERT_TRUE(s.Save(updates));
  EXPECT_EQ(StateFile(updates), updates + base::filepath::kSeparator + "state.json");
  EXPECT_EQ(storetest::ReadAll(StateFile(updates)),
            "{\n"
            "  \"version\": \"2026.12.10\",\n"
            "  \"attempts\": 1,\n"
            "  \"result\": \"installing\",\n"
            "  \"started\": \"2026-12-16T09:00:00.5+01:00\",\n"
            "  \"finished\": \"0001-01-01T00:00:00Z\"\n"
            "}");
  EXPECT_EQ(LoadState(updates), s);
  EXPECT_EQ(storetest::Temporaries(updates), std::vector<std::string>{});

  s.Result = "failed";
  s.ExitCode = 1603;
  s.Finished = base::ParseRFC3339("2026-12-16T09:05:00Z").value();
  s.Log = base::filepath::Join(updates, "install-2026.12.10.log");
  s.Detail = "msiexec exited 1603";
  s.InstallerPid = 4242;
  s.Confirmed = true;
  ASSERT_TRUE(s.Save(updates));
  EXPECT_EQ(LoadState(updates), s);
  std::string text = storetest::ReadAll(StateFile(updates));
  EXPECT_NE(text.find("\"exitCode\": 1603,\n  \"started\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"confirmed\": true\n}"), std::string::npos) << text;
}

TEST(State, MissingOrBrokenFilesReadAsNoAttempt) {
  storetest::TempDir dir;
  EXPECT_EQ(LoadState(dir.path()), State{});
  storetest::WriteAll(StateFile(dir.path()), "{\"version\": \"1.2\", \"attempts\": ");
  EXPECT_EQ(LoadState(dir.path()), State{});
  // A field of the wrong type loses only itself.
  storetest::WriteAll(StateFile(dir.path()), R"({"version": "1.2", "attempts": "two", "result": "failed"})");
  State partial = LoadState(dir.path());
  EXPECT_EQ(partial.Version, "1.2");
  EXPECT_EQ(partial.Attempts, 0);
  EXPECT_EQ(partial.Result, "failed");
}

}  // namespace
}  // namespace update
