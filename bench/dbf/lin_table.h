// The 200,000-record line table the reading and listing benchmarks share,
// written once per process to the temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbf/dbfgen/dbfgen.h"

namespace benchdata {

constexpr int kLinRecords = 200000;

// A line table shaped like an EMS LIN file: text, numbers, a date, a logical.
inline const std::string& linTablePath() {
  static const std::string path = [] {
    std::string dir = std::filesystem::temp_directory_path() / "dbf_bench";
    std::filesystem::create_directories(dir);
    std::string p = dir + "/BENCH.LIN";
    auto t = dbfgen::New({{"LINE_NO", 'N', 3},
                          {"LINE_IND", 'C', 3},
                          {"LINE_REF", 'N', 3},
                          {"TRAN_CODE", 'C', 1},
                          {"LINE_DESC", 'C', 40},
                          {"PART_TYPE", 'C', 4},
                          {"OEM_PARTNO", 'C', 25},
                          {"ACT_PRICE", 'N', 9, 2},
                          {"PART_QTY", 'N', 2},
                          {"MOD_LBR_TY", 'C', 4},
                          {"MOD_LB_HRS", 'N', 5, 1},
                          {"PRICE_INC", 'L', 1},
                          {"UPD_DATE", 'D', 8},
                          {"ALT_CO_ID", 'C', 12}},
                         dbfgen::kNoMemo, dbf::Date(2026, 9, 21));
    for (int i = 0; i < kLinRecords; ++i) {
      t.Append({std::to_string(i % 999 + 1), "E01", "0", "1", "R&I BUMPER COVER ASSY, FRONT " + std::to_string(i),
                "PAN", "52119-0" + std::to_string(i % 10000), std::to_string(100 + i % 500) + ".25", "1", "BOD",
                "1.5", i % 2 ? "T" : "F", "20250301", "SUP01"});
    }
    if (!t.Write(p)) std::abort();
    return p;
  }();
  return path;
}

}  // namespace benchdata
