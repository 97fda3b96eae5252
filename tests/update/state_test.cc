/*
 * Tests how an attempt record is kept as state.json in an updates directory. Save writes indented
 * JSON with a fixed member order, and LoadState reads it back into an equal State. The first save
 * shows that fields not yet set are left out, while both times are written even at the zero time.
 * LoadState's optional status is success for a missing file and an ErrDamagedState error naming
 * the fault for an unreadable one; in both cases an empty State is returned.
 */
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
  // The fractional second and the +01:00 offset survive in the written text and on reading back.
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
  // Saving leaves no temporary files behind in the directory.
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
  // Once set, exitCode comes before started, and confirmed is the last member, with no trailing
  // comma.
  EXPECT_NE(text.find("\"exitCode\": 1603,\n  \"started\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"confirmed\": true\n}"), std::string::npos) << text;
}

// A record that is not whole reads as no attempt and says why: nothing of
// it is kept, since a lost count would allow attempts without end.
TEST(State, MissingOrDamagedFilesReadAsNoAttemptAndSayWhy) {
  storetest::TempDir dir;
  // Starts as a failure so the test can see LoadState overwrite it with success.
  base::Outcome status = base::Fail("not set");
  EXPECT_EQ(LoadState(dir.path(), &status), State{});
  EXPECT_TRUE(status.has_value()) << "a missing record is no damage: " << status.error().Message();
  struct {
    const char* text;
    const char* names;  // what the message must name
  } cases[] = {
      {"{\"version\": \"1.2\", \"attempts\": ", "state.json is damaged: "},
      {R"({"version": "1.2", "attempts": "two", "result": "failed"})", "attempts"},
      {R"({"version": "1.2", "attempts": 2, "result": "failed", "confirmed": "no"})", "confirmed"},
      {"[]", "state.json is damaged: "},
  };
  // Cut-off JSON, wrong types for attempts or confirmed, and a top-level array each read as an
  // empty State. The message names the field, or states that the file is damaged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    storetest::WriteAll(StateFile(dir.path()), c.text);
    EXPECT_EQ(LoadState(dir.path(), &status), State{});
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().Is(ErrDamagedState)) << status.error().Message();
    EXPECT_NE(status.error().Message().find(c.names), std::string::npos) << status.error().Message();
    // Without a status pointer the damaged file still reads as an empty State.
    EXPECT_EQ(LoadState(dir.path()), State{});
  }
}

}  // namespace
}  // namespace update
