/*
 * Times parsing one duration made of hours, minutes and fractional seconds.
 */
#include <benchmark/benchmark.h>

#include "base/duration.h"

static void BM_ParseDuration(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(base::ParseDuration("1h2m3.5s"));
}
BENCHMARK(BM_ParseDuration);
