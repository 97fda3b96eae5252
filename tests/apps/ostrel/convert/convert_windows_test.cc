// The convert command over Windows spellings of the export folder: names
// there match without regard to case, and either slash separates.
#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "apps/ostrel/convert/realistic_set.h"
#include "apps/ostrel/convert/refused_output.h"
#include "ems/ems_sets.h"

namespace ostrel {
namespace {

TEST(Convert, RefusesTheExportFolderInAnyCaseOrSlashAsOutput) {
  std::string dir = emstest::freshDir("conv_same_case");
  ASSERT_TRUE(convtest::writeRealisticSet(dir, "S1", 2));
  std::string upper = dir, slashes = dir;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  convtest::expectRefusedAsOutput(dir, {upper, slashes});
}

}  // namespace
}  // namespace ostrel
