// The dump command's full listing of a 200,000-record table, against a
// plain read of the same file: the listing's cost over the floor of getting
// the bytes at all. The listing goes to /dev/null, as a redirected dump
// would go to a file, so the stream's own costs are part of the figure.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dump.h"
#include "lin_table.h"

namespace {

void BM_DumpAllRecords(benchmark::State& state) {
  const std::string& path = benchdata::linTablePath();
  std::ofstream sink("/dev/null", std::ios::binary);
  for (auto _ : state) {
    auto st = ostrel::DumpTable(path, ostrel::DumpOptions{.n = -1}, dbf::OSFiles(), sink);
    if (!st) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_DumpAllRecords)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  const std::string& path = benchdata::linTablePath();
  size_t size = std::filesystem::file_size(path);
  std::string buf(size, '\0');
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    in.read(buf.data(), static_cast<std::streamsize>(size));
    if (static_cast<size_t>(in.gcount()) != size) std::abort();
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace
