// One scan of an export folder of 2,000 complete sets (every set settled,
// so each scan reads every envelope and opens every file), against the
// floor of listing the same folder and opening each file once; and one read
// of a set whose LIN table holds 300 lines.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "dbf/dbfgen/dbfgen.h"
#include "ems/scanner.h"
#include "ems/transaction.h"
#include "platform/filesystem.h"
#include "platform/host.h"

namespace {

namespace fs = std::filesystem;

// The date handed to every generated table; the envelope's CREATE_DT row carries the same day as
// text.
const dbf::Date kDay(2026, 9, 21);

// A table that cannot be written aborts the run instead of leaving a set short a file.
void writeOrDie(const dbfgen::Table& t, const std::string& path) {
  if (!t.Write(path)) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

// Keyed by process id so that concurrent runs get separate folders; the exit cleanup recomputes
// this same path.
fs::path processDir() { return fs::temp_directory_path() / ("ems_bench_" + std::to_string(platform::ProcessId())); }

// The 28,000 files go when the benchmark ends.
const struct removeAtExit {
  // The error_code overload keeps a failed removal from throwing out of a destructor at exit.
  ~removeAtExit() {
    std::error_code ec;
    fs::remove_all(processDir(), ec);
  }
} kRemoveAtExit;

// Any folder left under this name is wiped first, so a set always starts from exactly what
// writeSet makes.
std::string benchDir(const std::string& name) {
  fs::path dir = processDir() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// Thirteen files per set: the envelope, the LIN table with a memo, and eleven one-row tables.
void writeSet(const std::string& dir, const std::string& stem, int lines) {
  auto env = dbfgen::New({{"TRANS_TYPE", 'C', 1}, {"EST_SYSTEM", 'C', 1}, {"UNQFILE_ID", 'C', 40}, {"RO_ID", 'C', 8},
                          {"SUPP_NO", 'C', 3}, {"CREATE_DT", 'D', 8}, {"CREATE_TM", 'C', 6}},
                         dbfgen::kNoMemo, kDay);
  env.Append({"E", "C", "U-" + stem, "RO" + stem, "0", "20260921", "093015"});
  writeOrDie(env, dir + "/" + stem + ".ENV");
  auto lin = dbfgen::New({{"LINE_NO", 'N', 3}, {"LINE_IND", 'C', 3}, {"UNQ_SEQ", 'N', 5}, {"LINE_DESC", 'C', 40},
                          {"PART_TYPE", 'C', 4}, {"ACT_PRICE", 'N', 9, 2}, {"PART_QTY", 'N', 3}, {"MOD_LB_HRS", 'N', 5, 1},
                          {"ALT_CO_ID", 'C', 10}, {"LINE_MEMO", 'M', 10}},
                         dbfgen::kMemoIV, kDay);
  // Every seventh line gets an ALT_CO_ID and every tenth a memo; with 300 lines that is 42 and 30.
  for (int i = 1; i <= lines; ++i)
    lin.Append({std::to_string(i), "E01", std::to_string(i), "Front bumper cover R&I " + std::to_string(i), "PAN",
                "123.45", "1", "1.5", i % 7 == 0 ? "S100" : "", i % 10 == 0 ? "replace clips" : ""});
  writeOrDie(lin, dir + "/" + stem + ".LIN");
  for (const char* k : {"AD1", "AD2", "VEH", "PFH", "PFL", "PFP", "PFM", "PFT", "PFO", "STL", "TTL"}) {
    auto t = dbfgen::New({{"X", 'C', 20}, {"G_TTL_AMT", 'N', 11, 2}}, dbfgen::kNoMemo, kDay);
    t.Append({"x", "99999.00"});
    std::string name = stem;
    // AD1 and VEH get a letter after the stem, e.g. E100000A.AD1 and E100000V.VEH.
    if (std::string(k) == "AD1") name += "A";
    if (std::string(k) == "VEH") name += "V";
    writeOrDie(t, dir + "/" + name + "." + k);
  }
}

const std::string& folderOf2000() {
  // A function-local static, so the folder is built once per process and shared by both benchmarks
  // that use it.
  static const std::string dir = [] {
    std::string d = benchDir("scan");
    // Stems run from E100000 to E101999, each with two LIN lines.
    for (int i = 0; i < 2000; ++i) writeSet(d, "E" + std::to_string(100000 + i), 2);
    return d;
  }();
  return dir;
}

void BM_Scan2000Sets(benchmark::State& state) {
  ems::Scanner s = ems::NewScanner(folderOf2000());
  s.Quiet = std::chrono::seconds(0);
  (void)s.Scan();  // the first sight: from now on every set is ready
  size_t ready = 0;
  for (auto _ : state) {
    auto sets = s.Scan();
    ready = 0;
    // Counts the ready sets of the last scan; the counter should show 2000.
    for (const auto& set : *sets) ready += set.Ready();
    benchmark::DoNotOptimize(ready);
  }
  state.counters["sets"] = static_cast<double>(ready);
}
BENCHMARK(BM_Scan2000Sets)->Unit(benchmark::kMillisecond);

// The floor: list the folder once and open every file once.
void BM_ListAndOpen2000Sets(benchmark::State& state) {
  const std::string& dir = folderOf2000();
  size_t files = 0;
  for (auto _ : state) {
    auto entries = platform::RealFileSystem().ListDir(dir);
    files = 0;
    for (const auto& e : *entries)
      if (e.stat.IsRegular() && platform::RealFileSystem().CheckOpen(dir + "/" + e.name)) ++files;
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_ListAndOpen2000Sets)->Unit(benchmark::kMillisecond);

void BM_Read300Lines(benchmark::State& state) {
  // A folder of its own, so the scanner finds the single set R1.
  static const std::string dir = [] {
    std::string d = benchDir("read");
    writeSet(d, "R1", 300);
    return d;
  }();
  ems::Scanner s = ems::NewScanner(dir);
  s.Quiet = std::chrono::seconds(0);
  (void)s.Scan();
  // The set is taken once outside the loop, so each iteration times only the read.
  ems::Set set = (*s.Scan())[0];
  for (auto _ : state) {
    auto tx = ems::Read(set, true);
    benchmark::DoNotOptimize(tx->ContentHash);
  }
}
BENCHMARK(BM_Read300Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
