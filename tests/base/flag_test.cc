/*
 * Checks FlagSet. Bool, string, int and duration flags bound to Opts fields are parsed from an
 * argument list, and parsing stops at the first positional argument. Errors and help come back as
 * an ExitRequest error with a code, plus text written to the given stream. Usage and Given are
 * checked too. makeSet builds the same four flags for each case, so every case starts from the
 * defaults.
 */
#include "base/flag.h"

#include <sstream>

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

struct Opts {
  bool verbose = false;
  std::string out;
  int64_t n = 0;
  Duration quiet{};
};

// The fields take the registered defaults (n 5, quiet 2s) even when no argument names them.
FlagSet makeSet(Opts& o) {
  FlagSet fs("convert");
  fs.Bool("v", &o.verbose, false, "verbose output");
  fs.String("out-dir", &o.out, "", "write documents here");
  fs.Int("n", &o.n, 5, "records to print");
  fs.Duration("quiet", &o.quiet, 2s, "quiet period");
  return fs;
}

TEST(FlagSet, Parses) {
  // One or two dashes are equivalent, and -n=0x10 reads as hex, giving 16. After the positional
  // "d", a later "-v" stays positional.
  struct Case {
    std::vector<std::string> args;
    bool verbose;
    std::string out;
    int64_t n;
    Duration quiet;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, false, "", 5, 2s, {}},
      {{"-v", "dir"}, true, "", 5, 2s, {"dir"}},
      {{"--v=false", "dir"}, false, "", 5, 2s, {"dir"}},
      {{"-n", "-1", "x"}, false, "", -1, 2s, {"x"}},              // value may start with a dash
      {{"-n=0x10", "--out-dir", "o", "d"}, false, "o", 16, 2s, {"d"}},
      {{"-quiet", "1m30s", "d", "-v"}, false, "", 5, 90s, {"d", "-v"}},  // stops at first positional
      {{"-v", "--", "-n"}, true, "", 5, 2s, {"-n"}},                // "--" ends options
      {{"-", "-v"}, false, "", 5, 2s, {"-", "-v"}},                 // lone dash is positional
      {{"-v", "true"}, true, "", 5, 2s, {"true"}},                  // bare bool takes no value
  };
  for (const auto& c : cases) {
    Opts o;
    FlagSet fs = makeSet(o);
    std::ostringstream err;
    ASSERT_TRUE(fs.Parse(c.args, err)) << err.str();
    EXPECT_EQ(o.verbose, c.verbose);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.n, c.n);
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(fs.Args(), c.rest);
    EXPECT_TRUE(err.str().empty());
  }
}

TEST(FlagSet, ErrorsAndHelp) {
  // Errors exit with code 2 and write a first line naming the problem, followed by the listing. -h
  // and --help exit with 0 and write only the listing.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string firstLine;  // empty for help: the listing only
  } cases[] = {
      {{"-x"}, 2, "flag provided but not defined: -x"},
      {{"-n", "abc"}, 2, "invalid value \"abc\" for flag -n: parse error"},
      {{"-n", "99999999999999999999"}, 2, "invalid value \"99999999999999999999\" for flag -n: value out of range"},
      {{"-quiet", "30"}, 2, "invalid value \"30\" for flag -quiet: parse error"},
      {{"-v=maybe"}, 2, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"-out-dir"}, 2, "flag needs an argument: -out-dir"},
      {{"---v"}, 2, "bad flag syntax: ---v"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    Opts o;
    FlagSet fs = makeSet(o);
    std::ostringstream err;
    auto st = fs.Parse(c.args, err);
    ASSERT_FALSE(st) << c.args[0];
    ASSERT_NE(st.error().As<ExitRequest>(), nullptr);
    EXPECT_EQ(st.error().As<ExitRequest>()->code, c.code);
    // The expected stream text is the first line plus the listing, or the listing alone for help.
    std::string want = c.firstLine.empty() ? fs.Usage() : c.firstLine + "\n" + fs.Usage();
    EXPECT_EQ(err.str(), want);
  }
}

TEST(FlagSet, UsageListsTypeDefaultAndHelp) {
  Opts o;
  FlagSet fs = makeSet(o);
  // Flags are listed sorted by name, and bools carry no type word. A one-letter name keeps its
  // help on the same line after a tab, while longer entries put the help on the next, indented
  // line. A default is shown after the help.
  EXPECT_EQ(fs.Usage(),
            "Usage of convert:\n"
            "  -n int\n    \trecords to print (default 5)\n"
            "  -out-dir string\n    \twrite documents here\n"
            "  -quiet duration\n    \tquiet period (default 2s)\n"
            "  -v\tverbose output\n");
}

// A default is left out only when it is its own type's zero value.
TEST(FlagSet, UsageOmitsOnlyZeroDefaults) {
  // "0" and "false" are not the string zero value, so they are shown quoted. An empty string, int
  // 0, false and 0s are left out.
  std::string s0, sEmpty, sFalse;
  int i0 = 0;
  bool b = false;
  base::Duration d0;
  FlagSet fs("fixture");
  fs.String("supp", &s0, "0", "supplement");
  fs.String("dict", &sEmpty, "", "dictionary");
  fs.String("mode", &sFalse, "false", "mode");
  fs.Int("lines", &i0, 0, "lines");
  fs.Bool("memo3", &b, false, "layout");
  fs.Duration("wait", &d0, 0s, "wait");
  EXPECT_EQ(fs.Usage(),
            "Usage of fixture:\n"
            "  -dict string\n    \tdictionary\n"
            "  -lines int\n    \tlines\n"
            "  -memo3\n    \tlayout\n"
            "  -mode string\n    \tmode (default \"false\")\n"
            "  -supp string\n    \tsupplement (default \"0\")\n"
            "  -wait duration\n    \twait\n");
}

TEST(FlagSet, GivenTellsSetOptions) {
  Opts o;
  FlagSet fs = makeSet(o);
  std::ostringstream err;
  // Given is true for a flag named on the command line even when its value equals the default of
  // 5.
  ASSERT_TRUE(fs.Parse({"-n=5"}, err));
  EXPECT_TRUE(fs.Given("n"));
  EXPECT_FALSE(fs.Given("quiet"));
}

}  // namespace
}  // namespace base
