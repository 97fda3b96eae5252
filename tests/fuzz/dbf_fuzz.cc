// Mutation fuzzing of the dBase table and memo readers. Seeds come from the
// table writer; each round mutates a table and its memo file with a fixed
// pseudo-random sequence, opens the pair in memory and reads every value
// every way the product does. A crash, a sanitizer report or a round that
// takes too long fails the run; the input at fault is written to the crash
// folder (F.DBF and F.DBT) so it can be replayed.
//
//   dbf_fuzz [--seconds S] [--rounds N] [--seed K] [--crash-dir DIR] [--replay TABLE [MEMO]]
#include <sanitizer/common_interface_defs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/dbfgen/dbfgen.h"
#include "dbf/mem_files.h"
#include "dbf/table.h"
#include "fuzz/mutate.h"

namespace {

struct Pair {
  std::string table, memo;
};

std::vector<Pair> seeds() {
  std::vector<Pair> out;
  dbf::Date day(2026, 9, 21);
  for (auto layout : {dbfgen::kMemoIII, dbfgen::kMemoIV}) {
    auto t = dbfgen::New({{"NAME", 'C', 12}, {"QTY", 'N', 5}, {"AMT", 'N', 9, 2}, {"OK", 'L', 1},
                          {"DAY", 'D', 8}, {"NOTES", 'M', 10}, {"X", 'F', 6, 1}},
                         layout, day);
    t.Append({"Caf\xE9 \x80", "12", "100.50", "T", "20250301", "first memo\r\nline two", "1.5"});
    t.Append({"gone", "1", "1", "F", "20250231", std::string(700, 'm'), "***"});
    t.Append({"", "", "", "?", "00000000", "", ""});
    t.SetDeleted(1);
    out.push_back({t.TableBytes(), t.MemoBytes()});
    t.SetBlockSize(64);
    out.push_back({t.TableBytes(), t.MemoBytes()});
  }
  auto wide = dbfgen::New({{"LONG", 'C', 300}, {"P", 'M', 4}}, dbfgen::kMemoIV, day);
  wide.Append({std::string(290, 'w'), "memo"});
  wide.Append({"short", ""});
  out.push_back({wide.TableBytes(), wide.MemoBytes()});
  auto plain = dbfgen::New({{"A", 'C', 1}}, dbfgen::kNoMemo, day);
  plain.Append({"a"});
  out.push_back({plain.TableBytes(), ""});
  return out;
}

const fuzz::Dictionary kTableBytes{
    .bytes = {0x00, 0xFF, 0x0D, 0x1A, 0x80, 0x81, 0xA0, 0xE9, '*', ' ', '0', '9', '-', '.', 'e', 'M', 'C', 'N', 'D',
              'L', 0x8B, 0x83, 0x08},
    .words = {0,     1,      2,        7,        8,        9,          32,         33,        63,
              64,    65,     97,       255,      256,      511,        512,        513,       0x7FFF,
              0xFFFF, 0x10000, 0x100007, 0x100008, 0x100009, 0x7FFFFFFF, 0xFFFFFFFF, 0x0008FFFF},
};

// Every seed table and memo, to splice from.
std::vector<std::string> donorsOf(const std::vector<Pair>& pool) {
  std::vector<std::string> out;
  for (const Pair& p : pool) {
    out.push_back(p.table);
    out.push_back(p.memo);
  }
  return out;
}

uint64_t gOpened = 0, gMemos = 0;

// Reads everything the product reads, every way it reads it.
void exercise(const dbftest::MemFiles& fs) {
  auto t = fs.Open("F.DBF");
  if (!t) return;
  ++gOpened;
  dbf::Table& tb = **t;
  (void)tb.MemoErr();
  (void)tb.ReadRecord(-1);
  (void)tb.ReadRecord(tb.RecordCount());
  int64_t budget = 64;
  (void)tb.Each([&](int64_t, const dbf::Record& r) -> base::Outcome {
    if (--budget < 0) return base::Fail("enough");
    for (const dbf::Field& f : tb.Fields) {
      (void)r.Interface(f).String();
      (void)r.Text(f.Name);
      if (f.Type == 'M' && r.Memo(f.Name)) ++gMemos;
      if (auto v = r.Value(f.Name)) {
        (void)v->Bool();
        (void)v->Int();
        (void)v->Float();
        (void)v->Date();
      }
    }
    return {};
  });
  (void)tb.Close();
}

const dbftest::MemFiles* gCurrent = nullptr;
std::string gCrashDir = ".";

void saveInput() {
  if (!gCurrent) return;
  for (const auto& [name, bytes] : gCurrent->files) {
    std::string path = gCrashDir + "/crash-" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      std::fprintf(stderr, "dbf_fuzz: input written to %s\n", path.c_str());
    }
  }
}

std::string readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  const fuzz::Options opts = fuzz::ParseOptions(argc, argv);
  const double seconds = opts.seconds;
  const uint64_t rounds = opts.rounds, seed = opts.seed;
  gCrashDir = opts.crashDir;
  if (!opts.replay.empty()) {
    dbftest::MemFiles fs;
    fs.files["F.DBF"] = readAll(opts.replay[0].c_str());
    if (opts.replay.size() > 1) fs.files["F.DBT"] = readAll(opts.replay[1].c_str());
    exercise(fs);
    std::printf("replayed without fault\n");
    return 0;
  }
  __sanitizer_set_death_callback(saveInput);

  const std::vector<Pair> pool = seeds();
  const std::vector<std::string> donors = donorsOf(pool);
  fuzz::Rng rng{seed};
  auto start = std::chrono::steady_clock::now();
  uint64_t n = 0;
  for (; n < rounds; ++n) {
    if ((n & 63) == 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
      break;
    const Pair& base = pool[rng.Below(pool.size())];
    dbftest::MemFiles fs;
    fs.files["F.DBF"] = base.table;
    if (!base.memo.empty() && rng.Below(8) != 0) fs.files["F.DBT"] = base.memo;
    int which = static_cast<int>(rng.Below(3));  // table, memo, or both
    if (which != 1) fuzz::Mutate(fs.files["F.DBF"], rng, donors, kTableBytes);
    if (which != 0 && fs.files.count("F.DBT")) fuzz::Mutate(fs.files["F.DBT"], rng, donors, kTableBytes);
    gCurrent = &fs;
    auto t0 = std::chrono::steady_clock::now();
    exercise(fs);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (took > 2.0) {
      std::fprintf(stderr, "dbf_fuzz: round %llu took %.1fs\n", static_cast<unsigned long long>(n), took);
      saveInput();
      return 1;
    }
    gCurrent = nullptr;
  }
  // The counts show the mutations still reach past Open and into the memos.
  std::printf("dbf_fuzz: %llu rounds, %llu tables opened, %llu memo texts read, no fault\n",
              static_cast<unsigned long long>(n), static_cast<unsigned long long>(gOpened),
              static_cast<unsigned long long>(gMemos));
  return 0;
}
