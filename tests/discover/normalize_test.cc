/*
 * Tests two things. Normalize trims the argument, drops one pair of surrounding quotes, and
 * rewrites a drive letter glued to a name as drive, colon, backslash, adding a note when it does.
 * Resolve reports an empty, missing or non-directory path with a message naming the fault, and
 * otherwise returns the trimmed directory.
 */
#include "discover/normalize.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ems/ems_sets.h"

namespace discover {
namespace {

// Only a letter drive followed by a name is repaired: "C:" alone and "1:foo" stay as given. One
// leading backslash draws the share note only when a further backslash follows it.
TEST(Normalize, RepairsAndNotes) {
  struct Case {
    const char* arg;
    const char* dir;
    const char* note;
  };
  const Case cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"  C:CCC\\EMS  ", "C:\\CCC\\EMS", "read C:CCC\\EMS as C:\\CCC\\EMS (a shell probably removed the backslash)"},
      {"d:exports", "d:\\exports", "read d:exports as d:\\exports (a shell probably removed the backslash)"},
      {"C:\\CCC\\EMS", "C:\\CCC\\EMS", ""},
      {"C:/CCC", "C:/CCC", ""},
      {"C:", "C:", ""},
      {"1:foo", "1:foo", ""},
      {"\\server\\share", "\\server\\share",
       "if you meant the network share \\\\server\\share, note it needs two leading backslashes"},
      {"\\folder", "\\folder", ""},
      {"\\\\server\\share", "\\\\server\\share", ""},
      {"/var/ems", "/var/ems", ""},
      {"\"C:\\CCC\\EMS\"", "C:\\CCC\\EMS", ""},  // Explorer's "Copy as path"
      {" \"\\\\server\\share\\EMS\" ", "\\\\server\\share\\EMS", ""},
      {"\"C:CCC\"", "C:\\CCC", "read C:CCC as C:\\CCC (a shell probably removed the backslash)"},
      {"\"", "\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    Normalized n = Normalize(c.arg);
    EXPECT_EQ(n.Dir, c.dir);
    EXPECT_EQ(n.Note, c.note);
  }
}

TEST(Resolve, SaysWhatIsWrong) {
  namespace fs = std::filesystem;
  fs::path dir = emstest::freshDir("resolve");
  std::ofstream(dir / "file.txt") << "x";

  EXPECT_EQ(Resolve("  ").error().Message(), "no directory given");
  // An unreachable share gets a hint about reaching it, unlike the plain missing folder below.
  EXPECT_EQ(Resolve("\\\\nas\\ccc").error().Message(),
            "not found: \\\\nas\\ccc (check this machine can reach the share)");
  // When Normalize repaired the path, the message shows the repaired form and appends its note
  // after " -- ".
  EXPECT_EQ(Resolve("Q:ems").error().Message(),
            "not found: Q:\\ems -- read Q:ems as Q:\\ems (a shell probably removed the backslash)");
  EXPECT_EQ(Resolve((dir / "missing").string()).error().Message(), "not found: " + (dir / "missing").string());
  EXPECT_EQ(Resolve((dir / "file.txt").string()).error().Message(),
            (dir / "file.txt").string() + " is a file, not a directory");
  EXPECT_EQ(Resolve(" " + dir.string() + " ").value(), dir.string());
}

}  // namespace
}  // namespace discover
