// The dump command's full listing of a 200,000-record table, against a
// plain read of the same file: the listing's cost over the floor of getting
// the bytes at all. Both are timed in the same iterations, so the ratio
// comes from one run. The listing goes to /dev/null, as a redirected dump
// would go to a file, so the stream's own costs are part of the figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dump.h"
#include "lin_table.h"

namespace {

using steady = std::chrono::steady_clock;

void readAll(const std::string& path, std::string& buf) {
  std::ifstream in(path, std::ios::binary);
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  if (static_cast<size_t>(in.gcount()) != buf.size()) std::abort();
  benchmark::DoNotOptimize(buf.data());
}

void BM_DumpAgainstPlainRead(benchmark::State& state) {
  const std::string& path = benchdata::linTablePath();
  const size_t size = std::filesystem::file_size(path);
  std::string buf(size, '\0');
  std::ofstream sink("/dev/null", std::ios::binary);
  steady::duration dump{}, read{};
  for (auto _ : state) {
    auto t0 = steady::now();
    if (!ostrel::DumpTable(path, ostrel::DumpOptions{.n = -1}, dbf::OSFiles(), sink)) std::abort();
    auto t1 = steady::now();
    readAll(path, buf);
    auto t2 = steady::now();
    dump += t1 - t0;
    read += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["dump_ms"] = std::chrono::duration<double, std::milli>(dump).count() / n;
  state.counters["read_ms"] = std::chrono::duration<double, std::milli>(read).count() / n;
  state.counters["x_read"] = std::chrono::duration<double>(dump) / std::chrono::duration<double>(read);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_DumpAgainstPlainRead)->Unit(benchmark::kMillisecond);

}  // namespace
