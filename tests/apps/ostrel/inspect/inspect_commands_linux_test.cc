// Inspection over what only Linux export folders hold: a named pipe under
// an EMS name.
#include <cstdlib>

#include <gtest/gtest.h>

#include "apps/ostrel/run_command.h"

#include "ems/ems_sets.h"

namespace ostrel {
namespace {

using clitest::Outcome;
using clitest::run;
using emstest::freshDir;

TEST(Scan, OpenCheckOffAndPipes) {
  std::string dir = freshDir("cmd_fifo");
  emstest::writeEstimate(dir, "1");
  // A pipe under an EMS name: listing by lstat never takes it as a file.
  ASSERT_EQ(std::system(("mkfifo " + dir + "/2.ENV").c_str()), 0);
  Outcome r = run({"scan", "-settle", "-quiet", "0s", "-open-check=false", dir});
  EXPECT_TRUE(r.out.starts_with("1          ready")) << r.out;
  EXPECT_TRUE(r.out.ends_with("1 set(s), 1 ready\n"));
}

}  // namespace
}  // namespace ostrel
