// Converting an estimate of 300 damage lines with the embedded mapping, and
// writing the resulting document as XML.
#include <sstream>

#include <benchmark/benchmark.h>

#include "bms/writer.h"

namespace {

using V = dbf::TypedValue;

// Builds in memory one ENV, AD1, AD2 and VEH record, two PFL records and `lines` LIN records; add
// keys each file by kind and numbers every record by its position in that file, so the two PFL
// records get 0 and 1.
ems::Transaction estimate(int lines) {
  ems::Transaction tx;
  tx.Stem = "BENCH";
  tx.Type.Letter = "E";
  tx.ContentHash = std::string(64, 'b');
  auto add = [&](const std::string& kind, std::map<std::string, V> values) {
    ems::File& f = tx.Files[kind];
    f.Kind = kind;
    f.Records.push_back(ems::Record{static_cast<int64_t>(f.Records.size()), std::move(values)});
  };
  add("ENV", {{"EMS_VER", V::OfText("2.6")}, {"CREATE_DT", V::OfTime(dbf::Date(2025, 3, 1))},
              {"CREATE_TM", V::OfText("143000")}, {"UNQFILE_ID", V::OfText("BENCH")}});
  add("AD1", {{"INS_CO_NM", V::OfText("Harbour Mutual")}, {"OWNR_LN", V::OfText("Lindqvist")},
              {"OWNR_FN", V::OfText("Maren")}, {"OWNR_PH1", V::OfText("6125550142")}, {"CLM_NO", V::OfText("HM-2291")}});
  add("AD2", {{"RF_CO_NM", V::OfText("Northgate Collision")}, {"RF_CO_ID", V::OfText("NG01")}});
  add("VEH", {{"V_VIN", V::OfText("1FTFW1E50JFA00001")}, {"V_MODEL_YR", V::OfText("18")}});
  add("PFL", {{"LBR_TYPE", V::OfText("LAB")}, {"LBR_RATE", V::OfReal(58.0)}});
  add("PFL", {{"LBR_TYPE", V::OfText("LAR")}, {"LBR_RATE", V::OfReal(62.0)}});
  for (int i = 1; i <= lines; i++) {
    add("LIN", {{"LINE_NO", V::OfInt(i)},
                {"LINE_DESC", V::OfText("R&I bumper cover assembly")},
                {"PART_TYPE", V::OfText(i % 3 ? "PAN" : "PAA")},
                {"OEM_PARTNO", V::OfText("JL3Z17D957A")},
                {"ACT_PRICE", V::OfReal(189.95 + i)},
                {"PART_QTY", V::OfInt(1)},
                {"MOD_LBR_TY", V::OfText(i % 2 ? "LAB" : "LAR")},
                {"MOD_LB_HRS", V::OfReal(1.4)},
                {"LBR_AMT", V::OfReal(81.2)}});
  }
  return tx;
}

// The writer and transaction are built before the loop, so only Write is timed.
void BM_Write300Lines(benchmark::State& state) {
  auto w = bms::NewWriter();
  ems::Transaction tx = estimate(300);
  for (auto _ : state) {
    auto doc = w->Write(tx);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_Write300Lines)->Unit(benchmark::kMillisecond);

// The document is written once, and the loop times only its XML output; each iteration's output
// size is added to the running byte total, because SetBytesProcessed replaces it.
void BM_WriteXML300Lines(benchmark::State& state) {
  auto w = bms::NewWriter();
  ems::Transaction tx = estimate(300);
  auto doc = w->Write(tx);
  for (auto _ : state) {
    std::ostringstream out;
    auto st = doc->Root.WriteXML(out);
    benchmark::DoNotOptimize(st);
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(out.str().size()));
  }
}
BENCHMARK(BM_WriteXML300Lines)->Unit(benchmark::kMillisecond);

// Times each EstimateMapping call on its own, apart from any writing.
void BM_EstimateMapping(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bms::EstimateMapping());
}
BENCHMARK(BM_EstimateMapping)->Unit(benchmark::kMillisecond);

}  // namespace
