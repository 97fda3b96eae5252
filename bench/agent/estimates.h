// Export folders of many distinct estimates for the service's benchmarks:
// each set is the realistic estimate of the conversion tests under its own
// envelope, so no two share their content or their estimate number.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "apps/ostrel/convert/realistic_set.h"

namespace benchdata {

inline std::string stemOf(int i) { return "E" + std::to_string(100000 + i); }

inline void writeEstimate(const std::string& dir, const std::string& stem) {
  if (!convtest::writeDistinctSet(dir, stem, 3)) {
    std::fprintf(stderr, "cannot write %s in %s\n", stem.c_str(), dir.c_str());
    std::abort();
  }
}

// A fresh folder holding n estimates E100000, E100001, ...
inline void writeEstimates(const std::string& dir, int n) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (int i = 0; i < n; ++i) writeEstimate(dir, stemOf(i));
}

// The resident memory of a process in KiB, from /proc; 0 when unknown.
inline long residentKiB(const std::string& pid = "self") {
  FILE* f = std::fopen(("/proc/" + pid + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

}  // namespace benchdata
