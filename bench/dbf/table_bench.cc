// Reading every value of a 200,000-record table, against hashing the same
// bytes with SHA-256 (what naming a set by its content costs). The goal is
// reading within 5x of hashing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/crypto.h"
#include "dbf/table.h"
#include "lin_table.h"

namespace {

const std::string& tablePath() { return benchdata::linTablePath(); }

void BM_ReadAllValues(benchmark::State& state) {
  const std::string& path = tablePath();
  int64_t bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    auto t = dbf::Open(path);
    if (!t) std::abort();
    size_t values = 0;
    auto st = (*t)->Each([&](int64_t, const dbf::Record& r) -> base::Outcome {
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
    auto st = (*t)->Each([&](int64_t, const dbf::Record& r) -> base::Outcome {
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
