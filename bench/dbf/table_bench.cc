// Reading every value of a 200,000-record table, against hashing the same
// bytes with SHA-256 (what naming a set by its content costs). The goal is
// reading within 5x of hashing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/crypto.h"
#include "dbf/dbfgen/dbfgen.h"
#include "dbf/table.h"

namespace {

constexpr int kRecords = 200000;

// A line table shaped like an EMS LIN file: text, numbers, a date, a logical.
const std::string& tablePath() {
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
    for (int i = 0; i < kRecords; ++i) {
      t.Append({std::to_string(i % 999 + 1), "E01", "0", "1", "R&I BUMPER COVER ASSY, FRONT " + std::to_string(i),
                "PAN", "52119-0" + std::to_string(i % 10000), std::to_string(100 + i % 500) + ".25", "1", "BOD",
                "1.5", i % 2 ? "T" : "F", "20250301", "SUP01"});
    }
    if (!t.Write(p)) std::abort();
    return p;
  }();
  return path;
}

void BM_ReadAllValues(benchmark::State& state) {
  const std::string& path = tablePath();
  int64_t bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    auto t = dbf::Open(path);
    if (!t) std::abort();
    size_t values = 0;
    auto st = (*t)->Each([&](int64_t, const dbf::Record& r) -> base::Status {
      for (const dbf::Field& f : (*t)->Fields) {
        dbf::TypedValue v = r.Interface(f);
        values += !v.IsNone();
        benchmark::DoNotOptimize(v);
      }
      return {};
    });
    if (!st) std::abort();
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ReadAllValues)->Unit(benchmark::kMillisecond);

// The same, looking fields up by name as most callers do.
void BM_ReadAllValuesByName(benchmark::State& state) {
  const std::string& path = tablePath();
  for (auto _ : state) {
    auto t = dbf::Open(path);
    if (!t) std::abort();
    auto st = (*t)->Each([&](int64_t, const dbf::Record& r) -> base::Status {
      for (const dbf::Field& f : (*t)->Fields) benchmark::DoNotOptimize(r.Interface(f.Name));
      return {};
    });
    if (!st) std::abort();
  }
}
BENCHMARK(BM_ReadAllValuesByName)->Unit(benchmark::kMillisecond);

void BM_HashSameBytes(benchmark::State& state) {
  const std::string& path = tablePath();
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  for (auto _ : state) {
    // Reading the file is part of the comparison, as the reader reads it too.
    std::ifstream f(path, std::ios::binary);
    std::string data(std::istreambuf_iterator<char>(f), {});
    benchmark::DoNotOptimize(crypto::Sha256Sum(data));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_HashSameBytes)->Unit(benchmark::kMillisecond);

// Hashing alone, the bytes already in memory: the strictest yardstick.
void BM_HashOnly(benchmark::State& state) {
  std::ifstream in(tablePath(), std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Sha256Sum(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_HashOnly)->Unit(benchmark::kMillisecond);

}  // namespace
