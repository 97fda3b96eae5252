// Saving a journal of 10,000 entries, the size a busy shop reaches within
// the keep period; each save rewrites and flushes the whole file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "testing/fake_clock.h"
#include "fmt/format.h"
#include "queue/queue.h"

namespace {

std::string benchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-journal-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// A journal of n entries a second apart, most of them shipped.
std::unique_ptr<queue::Queue> filled(const std::string& dir, base::FakeClock& clock, int n) {
  auto q = std::move(queue::Open(dir + "/journal.json", clock).queue);
  for (int i = 0; i < n; ++i) {
    std::string key = fmt::format("{:064x}", i);
    q->Note(key, fmt::format("EST{}", i), "CCC", i % 3, "2026.10.08");
    q->Describe(key, "2019 Honda Civic LX 4D SED");
    q->Identify(key, fmt::format("RO-{}", i));
    q->Advance(key, i % 4 ? queue::kShipped : queue::kConverted);
    clock.Advance(std::chrono::seconds(1));
  }
  return q;
}

void BM_JournalSave10k(benchmark::State& state) {
  std::string dir = benchDir();
  base::FakeClock clock(1777629600LL * 1000000000);
  auto q = filled(dir, clock, 10000);
  const std::string touched = fmt::format("{:064x}", 0);
  for (auto _ : state) {
    q->Advance(touched, queue::kConverted);  // something to save
    if (!q->Save()) state.SkipWithError("save failed");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(dir + "/journal.json"));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalSave10k)->Unit(benchmark::kMillisecond);

void BM_JournalOpen10k(benchmark::State& state) {
  std::string dir = benchDir();
  base::FakeClock clock(1777629600LL * 1000000000);
  (void)filled(dir, clock, 10000)->Save();
  for (auto _ : state) {
    auto o = queue::Open(dir + "/journal.json", clock);
    benchmark::DoNotOptimize(o.queue);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalOpen10k)->Unit(benchmark::kMillisecond);

}  // namespace
