// Our reader against Debian's dbfread (python3-dbfread, installed by
// scripts/setup for the tests only). Tables are made byte by byte with
// random but legal variations (versions, language drivers, field types,
// widths and decimals, names in any case, deleted records, blank values,
// dBase III and IV memo files, end markers, header padding) and some with
// the damage a copy does (cut short, padded with zeros, a header count that
// is too low or too high). Both readers read each table; where they
// disagree on an undamaged table, ours is wrong, and on a damaged one ours
// must say what it could not take.
//
// OSTREL_DIFF_TABLES sets how many tables (300 by default); every table
// has its own fixed seed, and a seed that once found a fault is listed in
// kFoundSeeds and read on every run.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/codepage.h"
#include "dbf/codepage_tables.h"
#include "dbf/table.h"
#include "storetest/temp_dir.h"

namespace dbf {
// A namespace of its own: the test files are compiled together.
namespace differential {
namespace {

// Seeds whose tables showed a disagreement once, kept as fixed cases (for
// this generator: a change to it that changes their tables must find them
// again; the faults themselves stay in the unit tests): 4-byte binary memo
// pointers whose bytes read as a blank or a digit (block 32 taken for no
// memo, block 49 for block 1), 0x...1B and 0x...2D; binary number fields
// (I, O, Y) read as text, 0x...00 and 0x...02.
constexpr uint64_t kFoundSeeds[] = {0x0D15EA5E0000001B, 0x0D15EA5E0000002D, 0x0D15EA5E00000000,
                                    0x0D15EA5E00000002};

class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  int In(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g_); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g_) < p; }
  template <class T>
  const T& Pick(const std::vector<T>& v) { return v[static_cast<size_t>(In(0, static_cast<int>(v.size()) - 1))]; }

 private:
  std::mt19937_64 g_;
};

void put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

struct GenField {
  std::string name;
  char type;
  int len;
  int dec;
};

struct Generated {
  std::string table, memo;  // memo empty without memo fields
  std::string damage;       // "" for a table as written
  bool loss = false;        // the damage loses records: ours must say so as a loss
  bool flaw = false;        // ours must say something of it
};

// Bytes of text in code page driver: printable ASCII, and now and then a
// byte above 0x7F that the page defines.
std::string text(Rng& r, int n, uint8_t driver, bool lines) {
  const Driver d = DriverOf(driver);
  const CodePageTable* page = d.Table ? d.Table : CodePageTableOf(1252);
  std::string s;
  while (static_cast<int>(s.size()) < n) {
    if (lines && r.Chance(0.03)) {
      s += "\r\n";
      continue;
    }
    if (r.Chance(0.15)) {
      int b = r.In(0x80, 0xFF);
      if (page->High[b - 0x80] != 0xFFFD) s += static_cast<char>(b);
      continue;
    }
    s += static_cast<char>(r.In(0x20, 0x7E));
  }
  s.resize(static_cast<size_t>(n));
  return s;
}

std::string name(Rng& r, int i) {
  static const std::string first = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static const std::string rest = first + "0123456789_";
  std::string n(1, first[static_cast<size_t>(r.In(0, 51))]);
  int len = r.In(0, 6);
  for (int k = 0; k < len; ++k) n += rest[static_cast<size_t>(r.In(0, static_cast<int>(rest.size()) - 1))];
  return n + "_" + std::to_string(i);  // unique, letter case aside
}

std::string number(Rng& r, const GenField& f) {
  if (r.Chance(0.2)) return std::string(static_cast<size_t>(f.len), ' ');
  if (r.Chance(0.03)) return std::string(static_cast<size_t>(f.len), '*');
  const bool neg = r.Chance(0.2);
  int room = f.len - (neg ? 1 : 0) - (f.dec > 0 ? f.dec + 1 : 0);
  std::string whole;
  int digits = r.In(1, std::max(1, std::min(room, 12)));
  for (int k = 0; k < digits; ++k) whole += static_cast<char>('0' + r.In(k == 0 && digits > 1 ? 1 : 0, 9));
  // Writers differ: a plus sign, leading zeros, a point with no digits
  // before it.
  std::string sign = neg ? "-" : r.Chance(0.05) ? "+" : "";
  if (r.Chance(0.05)) whole = "0" + whole;
  std::string s = sign + whole;
  if (f.dec > 0) {
    if (whole == "0" && r.Chance(0.2)) s = sign;
    s += '.';
    for (int k = 0; k < f.dec; ++k) s += static_cast<char>('0' + r.In(0, 9));
  }
  // A float field may hold its number in exponent form.
  if (f.type == 'F' && f.len >= 10 && r.Chance(0.2))
    s = fmt::format("{}{}.{}E{}{:02d}", neg ? "-" : "", r.In(1, 9), r.In(0, 999), r.Chance(0.5) ? "+" : "-", r.In(0, 20));
  if (static_cast<int>(s.size()) > f.len) return std::string(static_cast<size_t>(f.len), ' ');
  return std::string(static_cast<size_t>(f.len) - s.size(), ' ') + s;
}

Generated generate(uint64_t seed) {
  Rng r(seed);
  Generated g;
  const bool memo = r.Chance(0.4);
  const bool dbase4 = memo && r.Chance(0.5);
  const uint8_t version = !memo ? r.Pick<uint8_t>({0x03, 0x03, 0x04, 0x05}) : dbase4 ? r.Pick<uint8_t>({0x8B, 0x8B, 0x8E}) : 0x83;
  const uint8_t driver = r.Pick<uint8_t>({0x00, 0x00, 0x03, 0x57, 0x01, 0x02, 0x08, 0x64, 0x65, 0x66, 0x26, 0x1F,
                                          0xC8, 0xC9, 0xCA, 0xCB, 0x7D, 0x7E, 0x04, 0x6A, 0x6B, 0x67});

  std::vector<GenField> fields;
  const int n = r.Chance(0.1) ? r.In(11, 40) : r.In(1, 10);
  for (int i = 0; i < n; ++i) {
    GenField f{name(r, i), 'C', 1, 0};
    switch (r.Chance(0.05) ? 6 : r.In(0, memo && i == 0 ? 5 : 4)) {
      case 0: f.type = 'C'; f.len = r.Chance(0.1) ? r.In(256, 300) : r.In(1, 60); break;
      case 1: f.type = r.Chance(0.8) ? 'N' : 'F'; f.len = r.In(1, 18); f.dec = f.len > 2 && r.Chance(0.6) ? r.In(1, std::min(6, f.len - 2)) : 0; break;
      case 2: f.type = 'D'; f.len = 8; break;
      case 3: f.type = 'L'; f.len = 1; break;
      case 4: f.type = memo ? 'M' : 'C'; f.len = 10; break;
      case 5: f.type = 'M'; f.len = 10; break;
      case 6: f.type = r.Pick<char>({'I', 'O', 'Y'}); f.len = f.type == 'I' ? 4 : 8; break;
    }
    if (memo && i == 0) f.type = 'M', f.len = 10, f.dec = 0;
    if (f.type == 'M' && dbase4 && r.Chance(0.3)) f.len = 4;  // a binary block number
    fields.push_back(f);
  }
  int recLen = 1;
  for (const GenField& f : fields) recLen += f.len;

  // The memo file: block 0 its header, each memo from the start of a block.
  const int bs = 512;
  std::string m(bs, '\0');
  if (dbase4 || (memo && r.Chance(0.3))) put16(m, 20, bs);
  auto addMemo = [&](const std::string& t) {
    const int64_t block = static_cast<int64_t>(m.size()) / bs;
    std::string entry;
    if (dbase4) {
      entry = std::string("\xFF\xFF\x08\x00\0\0\0\0", 8) + t;
      put32(entry, 4, static_cast<uint32_t>(t.size() + 8));
      entry.append(8, '\0');  // dbfread reads 8 bytes past the text (sameMemo)
    } else {
      entry = t + (r.Chance(0.5) ? "\x1A\x1A" : "\x1A");
    }
    entry.resize((entry.size() + bs - 1) / bs * bs, '\0');
    m += entry;
    return block;
  };

  // Now and then thousands of short records, which cross the reader's
  // 64 KiB runs.
  const int count = r.Chance(0.05) && recLen <= 120 ? r.In(1000, 3000) : r.In(0, 30);
  std::string records;
  for (int i = 0; i < count; ++i) {
    std::string rec(1, r.Chance(0.15) ? '*' : ' ');
    for (const GenField& f : fields) {
      std::string v;
      switch (f.type) {
        case 'C': {
          v = r.Chance(0.2) ? "" : text(r, r.In(0, f.len), driver, false);
          v.resize(static_cast<size_t>(f.len), r.Chance(0.1) ? '\0' : ' ');
          break;
        }
        case 'N': case 'F': v = number(r, f); break;
        case 'D':
          v = r.Chance(0.2)    ? std::string(8, ' ')
              : r.Chance(0.05) ? "00000000"
                               : fmt::format("{:04d}{:02d}{:02d}", r.In(1900, 2099), r.In(1, 12), r.In(1, 28));
          break;
        case 'L': v = std::string(1, "TFYNtfyn? "[r.In(0, 9)]); break;
        case 'I': {
          v.assign(4, '\0');
          uint32_t x = static_cast<uint32_t>(r.In(-2000000000, 2000000000));
          if (x == 0x20202020) x = 32;  // four blanks: never set
          put32(v, 0, r.Chance(0.3) ? static_cast<uint32_t>(r.In(0, 300)) : x);
          break;
        }
        case 'O': {
          double x = std::ldexp(r.In(-1000000, 1000000), r.In(-30, 30));
          uint64_t bits;
          std::memcpy(&bits, &x, sizeof bits);
          v.assign(8, '\0');
          put32(v, 0, static_cast<uint32_t>(bits));
          put32(v, 4, static_cast<uint32_t>(bits >> 32));
          break;
        }
        case 'Y': {
          int64_t units = static_cast<int64_t>(r.In(-2000000000, 2000000000)) * r.In(1, 1000);
          v.assign(8, '\0');
          put32(v, 0, static_cast<uint32_t>(static_cast<uint64_t>(units)));
          put32(v, 4, static_cast<uint32_t>(static_cast<uint64_t>(units) >> 32));
          break;
        }
        case 'M': {
          if (r.Chance(0.3)) {
            v = std::string(static_cast<size_t>(f.len), f.len == 4 ? '\0' : ' ');  // a binary 0
            break;
          }
          int64_t block = addMemo(text(r, r.In(1, 1500), driver, true));
          if (f.len == 4) {
            v.assign(4, '\0');
            put32(v, 0, static_cast<uint32_t>(block));
            break;
          }
          switch (r.In(0, 2)) {
            case 0: v = fmt::format("{:>10}", block); break;
            case 1: v = fmt::format("{:010}", block); break;
            case 2: v = fmt::format("{:<10}", block); break;
          }
          break;
        }
      }
      rec += v;
    }
    records += rec;
  }

  const int headerSize = 32 + 32 * n + 1 + (r.Chance(0.2) ? 263 : 0);
  std::string t(32, '\0');
  t[0] = static_cast<char>(version);
  t[1] = static_cast<char>(r.In(80, 126));
  t[2] = static_cast<char>(r.In(1, 12));
  t[3] = static_cast<char>(r.In(1, 28));
  put32(t, 4, static_cast<uint32_t>(count));
  put16(t, 8, static_cast<uint32_t>(headerSize));
  put16(t, 10, static_cast<uint32_t>(recLen));
  t[29] = static_cast<char>(driver);
  // At most one descriptor with a blank name, which ours keeps under a
  // placeholder and says so.
  const int blankName = r.Chance(0.05) ? r.In(0, n - 1) : -1;
  if (blankName >= 0) g.flaw = true;
  for (size_t i = 0; i < fields.size(); ++i) {
    const GenField& f = fields[i];
    std::string d(32, '\0');
    d.replace(0, f.name.size(), f.name);
    if (static_cast<int>(i) == blankName) d.replace(0, 11, r.Chance(0.5) ? std::string(11, ' ') : std::string(11, '\0'));
    // After the name: zero bytes, blanks, or what a writer's buffer held.
    if (f.name.size() < 11 && static_cast<int>(i) != blankName && r.Chance(0.2)) {
      const bool blanks = r.Chance(0.5);
      for (size_t k = f.name.size() + (blanks ? 0 : 1); k < 11; ++k)
        d[k] = blanks ? ' ' : static_cast<char>(r.In(0x41, 0x5A));
    }
    d[11] = f.type;
    d[16] = static_cast<char>(f.len & 0xFF);
    d[17] = static_cast<char>(f.type == 'C' ? f.len >> 8 : f.dec);
    t += d;
  }
  t += '\x0D';
  t.resize(static_cast<size_t>(headerSize), '\0');
  t += records;
  if (r.Chance(0.8)) t += '\x1A';

  if (r.Chance(0.25)) {
    switch (r.In(0, 4)) {
      case 0:
        if (count == 0) break;
        t.resize(static_cast<size_t>(headerSize + r.In(0, count * recLen - 1)));
        g.damage = "cut";
        g.loss = g.flaw = true;
        break;
      case 1:
        t.append(static_cast<size_t>(r.In(1, 2000)), '\0');
        g.damage = "padded";
        break;
      case 2:
        if (count == 0) break;
        put32(t, 4, static_cast<uint32_t>(r.In(0, count - 1)));
        g.damage = "count low";
        g.flaw = true;
        break;
      case 3:
        put32(t, 4, static_cast<uint32_t>(count + r.In(1, 100)));
        g.damage = "count high";
        g.loss = g.flaw = true;
        break;
      case 4:
        if (m.size() <= static_cast<size_t>(bs)) break;
        m.resize(static_cast<size_t>(r.In(bs, static_cast<int>(m.size()) - 1)));
        g.damage = "memo cut";
        break;
    }
  }
  g.table = std::move(t);
  if (memo) g.memo = std::move(m);
  return g;
}

std::string esc(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string num(double x) { return fmt::format("n:{:.15g}", x == 0 ? 0.0 : x); }  // -0 is 0

// One value as dbfread's dump shows it. Where dBase leaves a value unset
// and our reader keeps the text it found (a date of zeros, a logical "?",
// a number of asterisks), that is no value.
std::string show(const Record& rec, const Field& f) {
  if (f.Type == 'C') return "s:" + esc(rec.String(f.Name));
  TypedValue v = rec.Interface(f);
  switch (v.kind()) {
    case TypedValue::Kind::None:
      if (f.Type == 'M')
        if (auto m = rec.Memo(f); !m) return "-(" + m.error().Message() + ")";
      return "-";
    case TypedValue::Kind::Int: return num(static_cast<double>(v.AsInt()));
    case TypedValue::Kind::Real: return num(v.AsReal());
    case TypedValue::Kind::Bool: return v.AsBool() ? "b:1" : "b:0";
    case TypedValue::Kind::Time: return "d:" + v.AsTime().DateString();
    case TypedValue::Kind::Memo: return "m:" + esc(v.AsText());
    case TypedValue::Kind::Text: {
      std::string_view t = v.AsText();
      if (f.Type == 'D' && t.find_first_not_of('0') == std::string::npos) return "-";
      if (f.Type == 'L' && t == "?") return "-";
      if ((f.Type == 'N' || f.Type == 'F') && t.find_first_not_of('*') == std::string::npos) return "-";
      return "t:" + esc(t);
    }
  }
  return "?";
}

struct OurReading {
  std::vector<std::string> lines;  // "fields ...", then "r ..." per live record
  std::vector<Flaw> flaws;
  std::string error;
};

OurReading readOurs(const std::string& path) {
  OurReading o;
  auto t = Open(path);
  if (!t) {
    o.error = t.error().Message();
    return o;
  }
  std::string fl = "fields";
  for (const Field& f : (*t)->Fields)
    fl += fmt::format(" {}:{}:{}:{}", f.Name, static_cast<char>(f.Type), f.Length, f.Decimal);
  o.lines.push_back(fl);
  auto st = (*t)->Each([&](int64_t, const Record& rec) -> base::Outcome {
    std::string line = "r ";
    for (size_t k = 0; k < (*t)->Fields.size(); ++k) line += (k ? "\t" : "") + show(rec, (*t)->Fields[k]);
    o.lines.push_back(line);
    return {};
  });
  if (!st) o.error = st.error().Message();
  o.flaws = (*t)->Flaws;
  return o;
}

// dbfread reads a dBase IV memo's length as the text's alone and so takes
// the 8 bytes after it too; dBase counts the block header in the length.
// Its reading holds ours and at most 8 more characters.
bool sameMemo(std::string_view ours, std::string_view theirs) {
  if (!theirs.starts_with(ours)) return false;
  size_t chars = 0;
  for (char c : theirs.substr(ours.size())) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return chars <= 8;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string x; std::getline(in, x, '\t');) out.push_back(x);
  return out;
}

// "" when the two readings of one record agree, else where they part. With
// its memo file cut short, a memo that ours cannot read whole is an error
// of its field ("-(why)"), whatever dbfread makes of the rest.
std::string recordDiff(const std::string& ours, const std::string& theirs, bool dbase4, bool memoCut) {
  if (ours == theirs) return "";
  std::vector<std::string> a = split(ours.substr(2)), b = split(theirs.substr(2));  // after "r "
  if (a.size() != b.size()) return fmt::format("{} values against {}", a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k] == b[k] || (dbase4 && a[k].starts_with("m:") && b[k].starts_with("m:") && sameMemo(a[k], b[k])))
      continue;
    if (memoCut && a[k].starts_with("-(")) continue;
    size_t at = 0;
    while (at < a[k].size() && at < b[k].size() && a[k][at] == b[k][at]) ++at;
    const size_t from = at > 20 ? at - 20 : 0;
    return fmt::format("value {} parts at byte {} of {} and {}:\n ours:    ...{}\n dbfread: ...{}", k, at, a[k].size(),
                       b[k].size(), a[k].substr(from, 60), b[k].substr(from, 60));
  }
  return "";
}

TEST(Differential, OurReaderAgreesWithDbfread) {
  if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0)
    GTEST_FAIL() << "python3-dbfread is not installed; scripts/setup installs it";
  int tables = 300;
  if (const char* n = std::getenv("OSTREL_DIFF_TABLES")) tables = std::max(1, std::atoi(n));
  std::vector<uint64_t> seeds(std::begin(kFoundSeeds), std::end(kFoundSeeds));
  for (int i = 0; i < tables; ++i) {
    const uint64_t seed = 0x0D15EA5E00000000ull + static_cast<uint64_t>(i);
    if (std::find(std::begin(kFoundSeeds), std::end(kFoundSeeds), seed) == std::end(kFoundSeeds)) seeds.push_back(seed);
  }

  storetest::TempDir tmp;
  const std::string dir = tmp.path();
  std::vector<Generated> made;
  std::vector<std::string> paths;
  std::ofstream manifest(dir + "/manifest.txt");
  for (uint64_t seed : seeds) {
    Generated g = generate(seed);
    std::string path = fmt::format("{}/t{:016x}.dbf", dir, seed);
    std::ofstream(path, std::ios::binary) << g.table;
    if (!g.memo.empty()) std::ofstream(path.substr(0, path.size() - 4) + ".dbt", std::ios::binary) << g.memo;
    manifest << path << "\tcp1252\n";
    made.push_back(std::move(g));
    paths.push_back(path);
  }
  manifest.close();
  const std::string out = dir + "/dbfread.txt";
  const std::string cmd = fmt::format("/usr/bin/python3 {}/tests/dbf/dbfread_dump.py {}/manifest.txt {}",
                                      OSTREL_SOURCE_DIR, dir, out);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  // dbfread's readings by path.
  std::map<std::string, std::vector<std::string>> theirs;
  {
    std::ifstream in(out);
    std::string current;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("== ")) current = line.substr(3);
      else theirs[current].push_back(line);
    }
  }

  int compared = 0, damaged = 0;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const Generated& g = made[i];
    const std::string& path = paths[i];
    SCOPED_TRACE(fmt::format("seed 0x{:x} ({})", seeds[i], g.damage.empty() ? "as written" : g.damage));
    OurReading ours = readOurs(path);
    const auto& other = theirs[path];
    ++compared;
    damaged += !g.damage.empty();
    ASSERT_EQ(ours.error, "");
    ASSERT_FALSE(other.empty());
    ASSERT_FALSE(other[0].starts_with("!")) << "dbfread: " << other[0];
    // A record cut short is where dbfread stops, or the last it reads.
    std::vector<std::string> theirLines = other;
    if ((g.damage == "cut" || g.damage == "memo cut") && theirLines.back().starts_with("!")) theirLines.pop_back();
    EXPECT_FALSE(theirLines.back().starts_with("!")) << "dbfread: " << theirLines.back();
    bool lossSaid = false, flawSaid = false;
    for (const Flaw& f : ours.flaws) (f.Loss ? lossSaid : flawSaid) = true;
    if (g.loss) EXPECT_TRUE(lossSaid) << "the table lost records without a word";
    if (g.flaw) EXPECT_TRUE(lossSaid || flawSaid) << "the table does not say that its header disagrees with it";
    if (!g.flaw) EXPECT_TRUE(ours.flaws.empty()) << ours.flaws[0].Message;

    EXPECT_EQ(ours.lines[0], theirLines[0]);
    // A table cut inside a record: dbfread reads the part as a record.
    size_t want = theirLines.size();
    if (g.damage == "cut" && want == ours.lines.size() + 1) --want;
    // dbfread stops at the first memo it cannot read; ours reads on.
    if (g.damage == "memo cut" && other.back().starts_with("!")) ASSERT_LE(want, ours.lines.size());
    else ASSERT_EQ(ours.lines.size(), want) << "live records differ";
    const bool dbase4 = static_cast<uint8_t>(g.table[0]) == 0x8B;
    for (size_t k = 1; k < want; ++k)
      EXPECT_EQ(recordDiff(ours.lines[k], theirLines[k], dbase4, g.damage == "memo cut"), "") << "live record " << k - 1;
  }
  std::cout << "compared " << compared << " tables with dbfread (" << damaged << " damaged)\n";
}

}  // namespace
}  // namespace differential
}  // namespace dbf
