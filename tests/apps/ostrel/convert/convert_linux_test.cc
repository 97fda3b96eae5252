// The convert command over what Linux alone gives here: a link to the
// export folder, and xmllint to check the documents.
#include <filesystem>

#include <gtest/gtest.h>

#include "apps/ostrel/convert/realistic_set.h"
#include "apps/ostrel/convert/refused_output.h"
#include "apps/ostrel/run_command.h"
#include "base/path.h"
#include "ems/ems_sets.h"
#include "platform/tool_runner.h"

namespace ostrel {
namespace {

// The export folder must be refused even when the output path only reaches it through a symbolic
// link, so the check has to see through the link and not just compare the two spellings.
TEST(Convert, RefusesALinkToTheExportFolderAsOutput) {
  std::string dir = emstest::freshDir("conv_same_link");
  ASSERT_TRUE(convtest::writeRealisticSet(dir, "S1", 2));
  std::string link = emstest::freshDir("conv_link") + "/to_export";
  // The link lives in a separate fresh folder, so its own path shares no prefix with dir; only
  // following the link leads into the export folder.
  std::filesystem::create_symlink(dir, link);
  convtest::expectRefusedAsOutput(dir, {link});
}

TEST(Convert, DocumentsPassXmllint) {
  std::string dir = emstest::freshDir("conv_lint_src"), out = emstest::freshDir("conv_lint_out");
  ASSERT_TRUE(convtest::writeRealisticSet(dir, "ACC417", 12));
  clitest::Outcome r = clitest::run({"convert", "-quiet", "0s", "-html=false", "-out-dir", out, dir});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> files = convtest::filesIn(out);
  ASSERT_EQ(files.size(), 1u);

  // A missing xmllint fails the test rather than skipping it.
  ASSERT_TRUE(platform::LookPath("xmllint").has_value()) << "xmllint comes with libxml2-utils";
  platform::ToolOutput lint;
  // --noout makes xmllint parse without echoing the document; separate stderr puts its complaints
  // in lint.err for the failure message.
  auto st = platform::RunTool({.name = "xmllint", .args = {"--noout", base::filepath::Join(out, files[0])},
                               .stderr_mode = platform::Stderr::kSeparate},
                              &lint);
  EXPECT_TRUE(st.has_value()) << lint.err;
}

}  // namespace
}  // namespace ostrel
