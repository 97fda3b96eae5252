// Converting one estimate of 300 damage lines: reading the set, writing the
// document, and its XML and printable rendering, as the service and the
// convert command do for each ready set.
#include <filesystem>
#include <sstream>

#include <benchmark/benchmark.h>

#include "bms/render.h"
#include "bms/writer.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "ems/scanner.h"
#include "ems/transaction.h"

namespace {

const ems::Set& bigSet() {
  static const ems::Set set = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "ostrel-convert-bench").string();
    std::filesystem::remove_all(dir);
    if (!convtest::writeRealisticSet(dir, "BIG300", 300)) std::abort();
    ems::Scanner s = ems::NewScanner(dir);
    s.Quiet = std::chrono::seconds(0);
    (void)s.Scan();
    auto sets = s.Scan();
    if (!sets || sets->size() != 1) std::abort();
    return sets->front();
  }();
  return set;
}

void BM_Convert300Lines(benchmark::State& state) {
  bool html = state.range(0) != 0;
  auto writer = bms::NewWriter();
  if (!writer) std::abort();
  size_t bytes = 0;
  for (auto _ : state) {
    auto tx = ems::Read(bigSet(), true);
    if (!tx) std::abort();
    bms::Document doc = *writer->Write(*tx);
    std::ostringstream xml;
    (void)doc.Root.WriteXML(xml);
    bytes = xml.str().size();
    if (html) {
      std::ostringstream page;
      bms::WriteHTML(doc, page);
      bytes += page.str().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Convert300Lines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
