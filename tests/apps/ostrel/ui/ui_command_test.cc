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

}  // namespace
