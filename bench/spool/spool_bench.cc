// Putting and getting one converted document of 200 KB, the common size of
// an estimate with its printable parts; Put includes the flush to disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "spool/spool.h"

namespace {

std::string benchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-spool-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// A 64-character key, the length of a hex-encoded 32-byte digest.
const std::string kKey(64, 'a');

void BM_SpoolPut200KB(benchmark::State& state) {
  std::string dir = benchDir();
  // int64_t keeps 2048 << 20, which is 2,147,483,648, from overflowing int.
  auto s = spool::Open(dir, int64_t(2048) << 20);
  std::string doc(200 * 1024, 'x');
  for (auto _ : state) {
    if (!s->Put(kKey, doc)) state.SkipWithError("put failed");
    // Removed outside the timing so that each Put writes an entry that is not already there.
    state.PauseTiming();
    (void)s->Remove(kKey);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpoolPut200KB)->Unit(benchmark::kMicrosecond);

void BM_SpoolGet200KB(benchmark::State& state) {
  std::string dir = benchDir();
  auto s = spool::Open(dir, 0);
  std::string doc(200 * 1024, 'x');
  (void)s->Put(kKey, doc);
  for (auto _ : state) {
    auto got = s->Get(kKey);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpoolGet200KB)->Unit(benchmark::kMicrosecond);

}  // namespace
