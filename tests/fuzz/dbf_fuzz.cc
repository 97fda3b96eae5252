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

namespace {

struct Rng {
  uint64_t s;
  uint64_t Next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
};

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

const uint8_t kBytes[] = {0x00, 0xFF, 0x0D, 0x1A, 0x80, 0x81, 0xA0, 0xE9, '*', ' ', '0', '9', '-', '.', 'e', 'M', 'C', 'N', 'D', 'L', 0x8B, 0x83, 0x08};
const uint32_t kWords[] = {0, 1, 2, 7, 8, 9, 32, 33, 63, 64, 65, 97, 255, 256, 511, 512, 513, 0x7FFF, 0xFFFF,
                           0x10000, 0x100007, 0x100008, 0x100009, 0x7FFFFFFF, 0xFFFFFFFF, 0x0008FFFF};

void mutate(std::string& b, Rng& r, const std::vector<Pair>& pool) {
  int steps = 1 + static_cast<int>(r.Below(4));
  for (int k = 0; k < steps; ++k) {
    // Most of what matters sits in the first bytes (header, descriptors).
    auto at = [&]() -> size_t {
      if (b.empty()) return 0;
      return r.Below(2) ? r.Below(std::min<size_t>(b.size(), 160)) : r.Below(b.size());
    };
    switch (r.Below(8)) {
      case 0:
        if (!b.empty()) b[at()] ^= static_cast<char>(1u << r.Below(8));
        break;
      case 1:
        if (!b.empty()) b[at()] = static_cast<char>(kBytes[r.Below(sizeof kBytes)]);
        break;
      case 2: {
        size_t p = at();
        uint32_t w = kWords[r.Below(std::size(kWords))];
        size_t width = r.Below(2) ? 2 : 4;
        for (size_t i = 0; i < width && p + i < b.size(); ++i) b[p + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
        break;
      }
      case 3:
        b.resize(r.Below(b.size() + 1));
        break;
      case 4:
        for (size_t n = 1 + r.Below(64); n > 0; --n) b.push_back(static_cast<char>(r.Next()));
        break;
      case 5: {
        if (b.empty()) break;
        size_t p = at(), n = 1 + r.Below(32);
        std::string chunk = b.substr(p, n);
        b.insert(at(), chunk);
        break;
      }
      case 6: {
        const std::string& other = r.Below(2) ? pool[r.Below(pool.size())].table : pool[r.Below(pool.size())].memo;
        if (other.empty() || b.empty()) break;
        size_t p = at(), q = r.Below(other.size()), n = 1 + r.Below(64);
        b.replace(p, std::min(n, b.size() - p), other.substr(q, n));
        break;
      }
      case 7:
        if (!b.empty()) b.erase(at(), 1 + r.Below(16));
        break;
    }
  }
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
  (void)tb.Each([&](int64_t, const dbf::Record& r) -> base::Status {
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
  double seconds = 10;
  uint64_t rounds = UINT64_MAX, seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (a == "--rounds") rounds = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--crash-dir") gCrashDir = argv[i + 1];
    else if (a == "--replay") {
      dbftest::MemFiles fs;
      fs.files["F.DBF"] = readAll(argv[i + 1]);
      if (i + 2 < argc) fs.files["F.DBT"] = readAll(argv[i + 2]);
      exercise(fs);
      std::printf("replayed without fault\n");
      return 0;
    }
  }
  __sanitizer_set_death_callback(saveInput);

  const std::vector<Pair> pool = seeds();
  Rng rng{seed};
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
    if (which != 1) mutate(fs.files["F.DBF"], rng, pool);
    if (which != 0 && fs.files.count("F.DBT")) mutate(fs.files["F.DBT"], rng, pool);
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
