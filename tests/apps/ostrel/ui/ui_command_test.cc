// The ui command: its lines and its stop on an interrupt, with the program
// run as a process of its own; refusals before the panel starts run in
// process. The browser it starts is the system's own business: see
// ui_command_linux_test.cc, and the desktop shell's tests on Windows.
#include "apps/ostrel/ui/ui_run.h"

namespace {

using uitest::UICommand;

TEST_F(UICommand, WithoutFolderOrSettingsItWaitsForAFolderAndStopsOnInterrupt) {
  int port = storetest::freePort();
  auto args = base(port);
  args.insert(args.end(), {"-open=false", "-redact=false"});
  std::optional<clitest::Outcome> ran = runUntilServing(args, port);
  if (!ran) GTEST_SKIP() << "no console interrupt can be sent under Wine; only real Windows can confirm the stop";
  const clitest::Outcome& o = *ran;
  EXPECT_EQ(o.code, 0) << o.err;
  std::string addr = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(o.out,
            "ostrel panel: " + addr +
                "\n"
                "no directory selected yet -- choose one in the panel\n"
                "WARNING: -redact=false -- the panel and its downloads will show real customer data\n"
                "press ctrl-c to stop\n"
                "\nstopping.\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(UICommand, RefusesBeforeThePanelStarts) {
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<row> rows = {
      {{"ui", "-open=false", "a", "b"}, "ostrel ui: at most one directory\n"},
      {{"ui", "-open=false", "-addr", "0.0.0.0:0"},
       "ostrel ui: refusing to listen on \"0.0.0.0\": bind to 127.0.0.1 so the panel is reachable only from this "
       "machine\n"},
      {{"ui", "-open=false", "-addr", "localhost:0"},
       "ostrel ui: refusing to listen on \"localhost\": bind to 127.0.0.1 so the panel is reachable only from this "
       "machine\n"},
  };
  for (const row& r : rows) {
    clitest::Outcome o = clitest::run(r.args);
    EXPECT_NE(o.code, 0);
    EXPECT_EQ(o.err, r.err);
    EXPECT_EQ(o.out, "");
  }
}

// A folder that is not there is not said to be watched, and the next start
// does not find it remembered; a folder that is there is both.
TEST_F(UICommand, SaysWatchingAndRemembersAFolderOnlyOnceItIsWatched) {
  const std::string missing = tmp_ / "nonexistent/ems";
  const std::string there = tmp_ / "exports";
  std::filesystem::create_directories(there);
  struct row {
    std::string folder;
    std::string line;  // the folder's line
    bool remembered;
  } rows[] = {
      {missing, "not watching " + missing + ": ", false},
      {there, "watching " + there + " (read-only)\n", true},
  };
  for (const row& r : rows) {
    std::filesystem::remove_all(tmp_ / "user");
    int port = storetest::freePort();
    auto args = base(port);
    args.insert(args.end(), {"-open=false", r.folder});
    std::optional<clitest::Outcome> ran = runUntilServing(args, port);
    if (!ran) GTEST_SKIP() << "no console interrupt can be sent under Wine; only real Windows can confirm the stop";
    EXPECT_EQ(ran->code, 0) << ran->err;
    EXPECT_NE(ran->out.find(r.line), std::string::npos) << ran->out;
    EXPECT_EQ(ran->out.find("watching " + r.folder + " (read-only)") != std::string::npos, r.remembered) << ran->out;
    const std::string settings = uitest::readFile(tmp_ / "user/settings.json");
    EXPECT_EQ(settings.find("ems") != std::string::npos || settings.find("exports") != std::string::npos,
              r.remembered)
        << r.folder << ": " << settings;
  }
}

}  // namespace
