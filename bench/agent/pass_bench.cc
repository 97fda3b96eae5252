// One service pass over an export folder of 2,000 shipped estimates against
// the floor of looking at the same files at all: `find DIR -printf '%s
// %T@\n'`, and one listing with every file's status in process. Both are
// timed in the same iterations, so the ratios come from one run.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <benchmark/benchmark.h>

#include "agent/runner.h"
#include "estimates.h"
#include "platform/filesystem.h"
#include "platform/host.h"
#include "queue/queue.h"

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

struct shippedFolder {
  fs::path root = fs::temp_directory_path() / ("ostrel-pass-bench-" + std::to_string(platform::ProcessId()));
  std::string dir = (root / "export").string();
  std::ostringstream out, err;
  agent::gate work;
  std::unique_ptr<agent::runner> r;

  explicit shippedFolder(int n) {
    benchdata::writeEstimates(dir, n);
    fs::create_directories(root / "config");
    fs::create_directories(root / "out");  // where the documents go, so each set ends shipped
    r = agent::newRunner({.out = &out,
                          .err = &err,
                          .work = &work,
                          .dir = dir,
                          .outDir = (root / "out").string(),
                          .html = false,
                          .configDir = (root / "config").string(),
                          .q = queue::Open((root / "journal.json").string(), base::RealClock()).queue,
                          .qPath = (root / "journal.json").string(),
                          .quiet = base::Duration::zero()});
    r->pass();                   // the first sight of every set
    if (r->pass() != n) std::abort();  // every set converted and written locally: shipped
  }
  ~shippedFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

double seconds(steady::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_PassOverShippedSets(benchmark::State& state) {
  static shippedFolder f(2000);
  const std::string find = "find " + f.dir + " -printf '%s %T@\\n' > /dev/null";
  steady::duration pass{}, findFloor{}, listFloor{};
  for (auto _ : state) {
    auto t0 = steady::now();
    if (f.r->pass() != 0) std::abort();
    auto t1 = steady::now();
    if (std::system(find.c_str()) != 0) std::abort();
    auto t2 = steady::now();
    auto entries = platform::RealFileSystem().ListDir(f.dir);
    benchmark::DoNotOptimize(entries);
    auto t3 = steady::now();
    pass += t1 - t0;
    findFloor += t2 - t1;
    listFloor += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pass_ms"] = seconds(pass) * 1000 / n;
  state.counters["find_ms"] = seconds(findFloor) * 1000 / n;
  state.counters["list_ms"] = seconds(listFloor) * 1000 / n;
  state.counters["x_find"] = seconds(pass) / seconds(findFloor);
  state.counters["x_list"] = seconds(pass) / seconds(listFloor);
}
BENCHMARK(BM_PassOverShippedSets)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
