/*
 * Tests the ostrel command line through clitest::run, which returns the exit code and the captured
 * output and error text. No command, or an unknown one, prints usage to the error stream with code
 * 2. version prints one line built from the build and target information. Words absent from the
 * usage, and enroll, are still accepted as commands; here they fail with code 1 and an error that
 * begins with their own word.
 */
#include "cli.h"

#include <sstream>

#include <gtest/gtest.h>

#include "apps/ostrel/run_command.h"

#include "base/build_info.h"
#include "platform/target.h"

namespace ostrel {
namespace {

using clitest::Outcome;
using clitest::run;

// The usage text is compared whole, so a change to any command's line must be made here too.
const char kUsage[] =
    "ostrel - inspect a CIECA EMS export directory\n"
    "\n"
    "usage:\n"
    "  ostrel enroll                    tie this machine to a shop, once\n"
    "  ostrel run      [dir]            watch, convert and ship unattended (resumes after a restart)\n"
    "  ostrel ui       <dir>            open the control panel in a browser\n"
    "  ostrel discover                  find the EMS export directory on this machine\n"
    "  ostrel scan     <dir>            assess every transaction set once\n"
    "  ostrel watch    <dir>            keep scanning, report on change\n"
    "  ostrel read     <dir>            load ready transactions, run integrity checks\n"
    "  ostrel convert  <dir>            EMS -> BMS XML, plus a printable HTML rendering\n"
    "  ostrel report   <dir>            full report: schemas, findings, samples (redacted)\n"
    "  ostrel dump     <file.DBF>       print a dBase file's schema and records\n"
    "  ostrel fixture  <dir>            write a synthetic EMS transaction set\n"
    "  ostrel version                   print the build version\n"
    "\n"
    "run any subcommand with -h for its options.\n";

TEST(Cli, NoCommandPrintsUsage) {
  Outcome r = run({});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, kUsage);
  EXPECT_EQ(r.out, "");
}

// Command words match case-sensitively: "Scan" is unknown even though "scan" exists. The error
// names the word, then a blank line, then the usage.
TEST(Cli, UnknownWordIsCaseSensitive) {
  Outcome r = run({"Scan", "dir"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, std::string("unknown command \"Scan\"\n\n") + kUsage);
}

// Any argument after version, even -h, is ignored. The expected line is the version and commit in
// parentheses, then target OS/arch, a comma, the toolchain and a newline.
TEST(Cli, VersionIgnoresOptions) {
  Outcome r = run({"version", "-h"});
  EXPECT_EQ(r.code, 0);
  std::string prefix = "ostrel " + std::string(base::BuildVersion()) + " (" + std::string(base::BuildCommit()) + ") ";
  // rfind at position 0 returning 0 is a starts-with check.
  EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  std::string target = std::string(platform::TargetOS()) + "/" + std::string(platform::TargetArch()) + ", " +
                       std::string(platform::Toolchain()) + "\n";
  EXPECT_EQ(r.out, prefix + target);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err, "");
}

TEST(Cli, UnlistedWordsAreAcceptedAndFailingCommandsSayTheirWord) {
  for (std::string word : {"install-update", "reopen-windows", "login", "enroll"}) {
    Outcome r = run({word});
    EXPECT_EQ(r.code, 1) << word;
    // Each failure is reported under its own word rather than as an unknown command.
    EXPECT_EQ(r.err.rfind("ostrel " + word + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("unknown command"), std::string::npos);
  }
}

}  // namespace
}  // namespace ostrel
