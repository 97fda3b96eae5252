// The reply the page polls every 2 seconds: a copy of the panel's model
// under its read lock, encoded as JSON. A folder of 2,000 sets, a tenth of
// them converted with a large document held in memory, which a snapshot
// must not copy.
#include <benchmark/benchmark.h>

#include <utility>

#include "testing/fake_clock.h"
#include "base/json_writer.h"
#include "fmt/format.h"
#include "web/state.h"

namespace {

std::unique_ptr<web::State> filled(base::FakeClock& clock, int n) {
  auto st = web::NewState("C:\\Exports", "2026.10.08", "", clock);
  st->SetDir("C:\\Exports", true);
  std::vector<ems::Set> sets(n);
  for (int i = 0; i < n; i++) {
    ems::Set& s = sets[i];
    s.Stem = fmt::format("EST{:05}", i);
    s.State = i % 5 ? std::string(ems::kReady) : std::string(ems::kUnstable);
    if (!s.Ready()) s.Reasons = {"settled 1s ago, needs 2s"};
    s.Files.resize(13);
    ems::Envelope env;
    env.TransactionType = {"E"};
    env.EstimateSystem = "C";
    env.RepairOrder = fmt::format("RO-{}", i);
    env.SupplementNo = "0";
    s.Envelope = env;
  }
  st->Update(sets, std::nullopt);
  const std::string big(200 * 1024, 'x');
  for (int i = 0; i < n; i += 10) {
    ems::Transaction tx;
    tx.Stem = sets[i].Stem;
    tx.ContentHash = fmt::format("{:064x}", i);
    tx.Issues = {{"warn", "VEH", "V_VIN", "VIN is blank"}};
    st->SetRead(web::FindingsOf(tx, nullptr, 0));
    bms::Converted c;
    c.doc.Root.Name = "VehicleDamageEstimateAddRq";
    c.doc.Notes = {{"warn", "/DocumentInfo/BMSVer", "left out"}};
    c.xml = big;
    c.page = big;
    (void)st->SetConverted(tx.Stem, std::move(c), st->RedactGeneration());
  }
  return st;
}

void BM_StateReply2000(benchmark::State& state) {
  base::FakeClock clock(1791453600LL * 1000000000);
  auto st = filled(clock, 2000);
  size_t bytes = 0;
  for (auto _ : state) {
    base::JsonWriter w;
    w.Value(st->Snapshot());
    bytes = w.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateReply2000)->Unit(benchmark::kMillisecond);

}  // namespace
