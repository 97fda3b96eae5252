// The resident memory of one process that converts the same realistic
// estimate 10,000 times, as the service converts each ready set: the set
// read in full, the document written, its XML and its printable page. Free
// pages go back to the system after each thousand, as the service's loop
// hands them back after each turn. Whatever a conversion leaves behind
// shows as growth from the 1,000th to the 10,000th.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bms/convert.h"
#include "bms/writer.h"
#include "ems/scanner.h"
#include "ems/transaction.h"
#include "estimates.h"
#include "platform/heap.h"
#include "platform/host.h"

namespace {

namespace fs = std::filesystem;

ems::Set readySet(const std::string& dir) {
  benchdata::writeEstimates(dir, 1);
  ems::Scanner s = ems::NewScanner(dir);
  s.Quiet = base::Duration::zero();
  s.OpenCheck = false;
  (void)s.Scan();  // a set is never ready on its first sight
  auto sets = s.Scan();
  if (!sets || sets->size() != 1 || !sets->front().Ready()) std::abort();
  return sets->front();
}

void convertOnce(const bms::Writer& w, const ems::Set& set) {
  auto tx = ems::Read(set, true);
  if (!tx) std::abort();
  auto converted = bms::Convert(w, *tx, set.Stem, true);
  if (!converted) std::abort();
  benchmark::DoNotOptimize(converted->xml.data());
}

double settledMiB() {
  platform::ReleaseFreeMemory();
  return static_cast<double>(benchdata::residentKiB()) / 1024;
}

void BM_MemoryOverConversions(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("ostrel-conversions-bench-" + std::to_string(platform::ProcessId()));
  const ems::Set set = readySet(dir.string());
  const auto writer = bms::NewWriter();
  if (!writer) std::abort();
  double before = 0, after1k = 0, after10k = 0;
  for (auto _ : state) {
    before = settledMiB();
    for (int i = 0; i < 1000; ++i) convertOnce(*writer, set);
    after1k = settledMiB();
    for (int i = 1000; i < 10000; ++i) {
      convertOnce(*writer, set);
      if ((i + 1) % 1000 == 0) platform::ReleaseFreeMemory();
    }
    after10k = settledMiB();
  }
  state.counters["start_MiB"] = before;
  state.counters["after_1000_MiB"] = after1k;
  state.counters["after_10000_MiB"] = after10k;
  state.counters["growth_KiB"] = (after10k - after1k) * 1024;  // 0: a conversion keeps nothing
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_MemoryOverConversions)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
