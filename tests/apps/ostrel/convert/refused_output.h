// The convert command's refusal of the export folder as its output folder,
// for every spelling of that folder a system allows.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/ostrel/run_command.h"

namespace convtest {

// The names in dir, sorted; none when it does not exist.
inline std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// convert refuses each spelling as -out-dir for the export folder dir,
// naming dir as given, and adds nothing there.
inline void expectRefusedAsOutput(const std::string& dir, const std::vector<std::string>& spellings) {
  std::vector<std::string> before = filesIn(dir);
  for (const std::string& outDir : spellings) {
    clitest::Outcome r = clitest::run({"convert", "-out-dir", outDir, dir});
    EXPECT_EQ(r.code, 1) << outDir;
    EXPECT_EQ(r.err, "ostrel convert: refusing to write output into the watched directory " + dir +
                         ";\nthe agent never adds files there -- choose another -out-dir\n")
        << outDir;
  }
  EXPECT_EQ(filesIn(dir), before);
}

}  // namespace convtest
