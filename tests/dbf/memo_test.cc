#include "dbf/memo.h"

#include <gtest/gtest.h>

#include "base/gofmt.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "dbf/dbfgen/dbfgen.h"
#include "dbf/mem_files.h"
#include "dbf/table.h"
#include "storetest/temp_dir.h"

namespace dbf {
namespace {

using dbftest::MemFiles;

void put32(std::string& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// NAME C 6 and NOTES M 10, one row per memo text.
dbfgen::Table memoTable(dbfgen::MemoLayout layout, std::vector<std::string> memos, int blockSize = 0) {
  auto t = dbfgen::New({{"NAME", 'C', 6}, {"NOTES", 'M', 10}}, layout, Date(2026, 9, 21));
  t.SetBlockSize(blockSize);
  for (size_t i = 0; i < memos.size(); ++i) t.Append({"r" + std::to_string(i), memos[i]});
  return t;
}

struct Opened {
  MemFiles fs;
  std::unique_ptr<Table> t;
};

std::unique_ptr<Opened> openPair(const std::string& table, const std::string& memo) {
  auto o = std::make_unique<Opened>();
  o->fs.files["X.AD1"] = table;
  if (!memo.empty()) o->fs.files["X.DBT"] = memo;
  auto t = o->fs.Open("X.AD1");
  EXPECT_TRUE(t) << t.error().Message();
  if (t) o->t = std::move(*t);
  return o;
}

base::Result<std::string> memoOf(const Table& t, int64_t i, const char* field = "NOTES") {
  auto r = t.ReadRecord(i);
  if (!r) return base::Fail(r.error());
  return r->Memo(field);
}

TEST(Memo, WriterLayouts) {
  auto iii = memoTable(dbfgen::kMemoIII, {"abc"});
  std::string m = iii.MemoBytes();
  ASSERT_EQ(m.size(), 1024u);
  EXPECT_EQ(m.substr(512, 5), "abc\x1A\x1A");
  EXPECT_EQ(m.substr(517), std::string(507, '\0'));
  EXPECT_EQ(iii.version(), 0x83);

  auto iv = memoTable(dbfgen::kMemoIV, {"abc"});
  m = iv.MemoBytes();
  EXPECT_EQ(m.substr(20, 2), std::string("\x00\x02", 2));
  EXPECT_EQ(m.substr(512, 11), std::string("\xFF\xFF\x08\x00\x0B\x00\x00\x00" "abc", 11));
  EXPECT_EQ(iv.version(), 0x8B);
}

TEST(Memo, RoundTripsBothLayouts) {
  std::string longText;
  for (int i = 0; i < 90; ++i) longText += "line " + std::to_string(i) + "\r\n";  // over 700 bytes
  for (auto layout : {dbfgen::kMemoIII, dbfgen::kMemoIV}) {
    auto g = memoTable(layout, {"abc", "", longText, "Caf\xE9 ok \r\n\r\n", "   "});
    auto o = openPair(g.TableBytes(), g.MemoBytes());
    ASSERT_TRUE(o->t);
    const Table& t = *o->t;
    EXPECT_FALSE(t.MemoErr());
    EXPECT_EQ(*memoOf(t, 0), "abc") << layout;
    EXPECT_EQ(*memoOf(t, 1), "") << layout;
    EXPECT_EQ(*memoOf(t, 2), longText.substr(0, longText.size() - 2)) << layout;  // final CR LF trimmed
    EXPECT_EQ(*memoOf(t, 3), "Caf\u00E9 ok") << layout;
    EXPECT_EQ(*memoOf(t, 4), "") << layout;
    auto r = t.ReadRecord(0);
    EXPECT_EQ(r->Interface("NOTES"), TypedValue::OfMemo("abc"));
    EXPECT_EQ(t.ReadRecord(1)->Interface("NOTES"), TypedValue());
  }
}

TEST(Memo, DBaseIIIEndMarkers) {
  // A lone 1A inside a full block is text; the memo goes on to the 1A 1A in
  // the next block.
  std::string text(500, 'a');
  text[100] = '\x1A';
  text += std::string(100, 'b');
  auto g = memoTable(dbfgen::kMemoIII, {text});
  auto o = openPair(g.TableBytes(), g.MemoBytes());
  EXPECT_EQ(*memoOf(*o->t, 0), text);

  // At the end of the file a single 1A ends the memo.
  std::string m = memoTable(dbfgen::kMemoIII, {"abc"}).MemoBytes();
  m.resize(512 + 5);
  m[512 + 4] = 'z';  // abc 1A z: no pair, file ends inside the block
  o = openPair(g.TableBytes(), m);
  EXPECT_EQ(*memoOf(*o->t, 0), "abc");

  // So does one in the file's last block when that block is full.
  m = memoTable(dbfgen::kMemoIII, {"abc"}).MemoBytes();
  m[512 + 4] = 'z';
  o = openPair(g.TableBytes(), m);
  EXPECT_EQ(*memoOf(*o->t, 0), "abc");

  // No marker at all: the file was cut inside the memo, and what is left is
  // not its text.
  for (size_t size : {512 + 3, 1024}) {
    m = memoTable(dbfgen::kMemoIII, {std::string(700, 'a')}).MemoBytes();
    m.resize(size);
    o = openPair(g.TableBytes(), m);
    auto cut = memoOf(*o->t, 0);
    ASSERT_FALSE(cut) << size;
    EXPECT_EQ(cut.error().Message(), "field \"NOTES\": memo block 1 runs to the end of the file without an end marker");
  }
}

// Writers that end each memo with one 1A and pad its block with zero
// bytes: each memo is its own text, not the text of every block after it.
TEST(Memo, DBaseIIIOneMarkerAndPadding) {
  auto g = memoTable(dbfgen::kMemoIII, {"first", "second", "third"});
  std::string m = g.MemoBytes().substr(0, 512);
  for (const char* text : {"first", "second", "third"}) {
    std::string block = std::string(text) + "\x1A";
    block.resize(512, '\0');
    m += block;
  }
  auto o = openPair(g.TableBytes(), m);
  EXPECT_EQ(*memoOf(*o->t, 0), "first");
  EXPECT_EQ(*memoOf(*o->t, 1), "second");
  EXPECT_EQ(*memoOf(*o->t, 2), "third");
}

TEST(Memo, TinyBlocksAreJudgedOneByOne) {
  // A header declaring 4-byte blocks and a memo at block 8 without the
  // dBase IV block header: read as dBase III over more than one fetch.
  std::string text(5000, 'a');
  text[2001] = '\x1A';
  std::string m(32, '\0');
  m[20] = 4;
  m += text + "\x1A\x1A" + "tail";
  auto g = memoTable(dbfgen::kMemoIV, {"x"});
  std::string tb = g.TableBytes();
  tb.replace(32 * 3 + 1 + 1 + 6, 10, "8         ");
  auto o = openPair(tb, m);
  EXPECT_EQ(*memoOf(*o->t, 0), text);
  // The marker is two bytes of the text, wherever the blocks divide it:
  // "abc" 1A | 1A "xyz" ends after abc.
  m = std::string(32, '\0');
  m[20] = 4;
  m += "abc\x1A\x1Axyz";
  o = openPair(tb, m);
  EXPECT_EQ(*memoOf(*o->t, 0), "abc");
}

TEST(Memo, DBaseIIIRefusesRunawayMemos) {
  // 3 MiB of blocks without a marker: the read stops after 1 MiB and says
  // so, as a dBase IV memo of that length does, rather than giving 1 MiB of
  // it as the whole text.
  auto g = memoTable(dbfgen::kMemoIII, {"x"});
  std::string m = g.MemoBytes();
  m.resize(512);
  m.resize(512 + 3 * 1024 * 1024, 'q');
  auto o = openPair(g.TableBytes(), m);
  auto text = memoOf(*o->t, 0);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "field \"NOTES\": memo block 1: more than 1048576 bytes without an end marker");
}

TEST(Memo, DBaseIVLengths) {
  const std::string table = memoTable(dbfgen::kMemoIV, {"abcdefgh"}).TableBytes();
  const std::string good = memoTable(dbfgen::kMemoIV, {"abcdefgh"}).MemoBytes();
  struct Case {
    uint32_t length;
    std::string want;  // text, or the error after "field \"NOTES\": "
    bool ok;
  } cases[] = {
      {16, "abcdefgh", true},
      {12, "abcd", true},
      {8, "", true},
      {7, "memo block 1: implausible length 7", false},
      {0, "memo block 1: implausible length 0", false},
      {1048584, "memo block 1: the file holds 504 of its 1048576 bytes", false},  // more than the file holds
      {1048585, "memo block 1: implausible length 1048585", false},
      {0xFFFFFFFF, "memo block 1: implausible length 4294967295", false},
  };
  for (const Case& c : cases) {
    std::string m = good;
    put32(m, 512 + 4, c.length);
    auto o = openPair(table, m);
    auto text = memoOf(*o->t, 0);
    if (c.ok) {
      ASSERT_TRUE(text) << c.length << ": " << text.error().Message();
      EXPECT_EQ(text->substr(0, 8), c.want) << c.length;
    } else {
      ASSERT_FALSE(text) << c.length;
      EXPECT_EQ(text.error().Message(), "field \"NOTES\": " + c.want);
    }
  }
}

TEST(Memo, DBaseIVWithoutBlockHeaderReadsAsDBaseIII) {
  auto g = memoTable(dbfgen::kMemoIV, {"abc"});
  std::string m = g.MemoBytes();
  m.replace(512, 16, std::string("plain\x1A\x1A", 7) + std::string(9, '\0'));
  auto o = openPair(g.TableBytes(), m);
  EXPECT_EQ(*memoOf(*o->t, 0), "plain");
}

TEST(Memo, VersionSelectsDBaseIV) {
  // 0x8B with a header that names no block size: dBase IV with 512 bytes.
  auto g = memoTable(dbfgen::kMemoIV, {"abc"});
  std::string m = g.MemoBytes();
  m[20] = m[21] = 0;
  auto o = openPair(g.TableBytes(), m);
  EXPECT_EQ(*memoOf(*o->t, 0), "abc");
  // A block size in the header selects dBase IV whatever the version says.
  auto small = memoTable(dbfgen::kMemoIV, {"hello there"}, 64);
  std::string tb = small.TableBytes();
  tb[0] = '\x83';
  o = openPair(tb, small.MemoBytes());
  EXPECT_EQ(*memoOf(*o->t, 0), "hello there");
}

TEST(Memo, Pointers) {
  auto g = memoTable(dbfgen::kMemoIII, {"one", "two"});
  const std::string table = g.TableBytes();
  const std::string memo = g.MemoBytes();
  const size_t notes0 = 32 * 3 + 1 + 1 + 6;  // record 0's NOTES field
  struct Case {
    std::string raw;  // the 10 bytes of the pointer
    std::string want;
    bool ok;
  } cases[] = {
      {"2         ", "two", true},
      {"         2", "two", true},
      {"0         ", "", true},
      {"-3        ", "", true},
      {"          ", "", true},
      {"9         ", "memo block 9 beyond end of file", false},
      {"999999999999999999", "", false},
      {"abc       ", "unreadable memo pointer \"abc       \"", false},
  };
  for (const Case& c : cases) {
    std::string tb = table;
    tb.replace(notes0, 10, c.raw.substr(0, 10));
    auto o = openPair(tb, memo);
    auto text = memoOf(*o->t, 0);
    if (c.ok) {
      ASSERT_TRUE(text) << c.raw << ": " << text.error().Message();
      EXPECT_EQ(*text, c.want) << c.raw;
    } else {
      ASSERT_FALSE(text) << c.raw;
      if (!c.want.empty()) {
        EXPECT_EQ(text.error().Message(), "field \"NOTES\": " + c.want);
      }
      EXPECT_EQ(o->t->ReadRecord(0)->Interface("NOTES"), TypedValue()) << c.raw;
    }
  }
}

TEST(Memo, FourByteBinaryPointer) {
  auto g = dbfgen::New({{"NOTES", 'M', 4}}, dbfgen::kMemoIV, Date(2026, 1, 1));
  g.Append({"first"});
  g.Append({"second"});
  std::string tb = g.TableBytes();
  // Record 0's pointer as the little-endian number 2.
  tb.replace(65 + 1, 4, std::string("\x02\x00\x00\x00", 4));
  auto o = std::make_unique<Opened>();
  o->fs.files["B.DBF"] = tb;
  o->fs.files["B.DBT"] = g.MemoBytes();
  auto t = o->fs.Open("B.DBF");
  ASSERT_TRUE(t);
  EXPECT_EQ(*memoOf(**t, 0), "second");
}

// A binary block number is read as one whatever its bytes look like as
// text: block 32 is a blank and three zero bytes, block 49 the digit 1 and
// three zero bytes. Four digits are a decimal number, four zero bytes no
// memo.
TEST(Memo, BinaryPointersThatLookLikeText) {
  auto g = dbfgen::New({{"NOTES", 'M', 4}}, dbfgen::kMemoIV, Date(2026, 1, 1));
  g.Append({"x"});
  std::string memo = g.MemoBytes();
  memo.resize(512 * 60, '\0');
  for (int block : {32, 49}) {
    std::string entry = std::string("\xFF\xFF\x08\x00\0\0\0\0", 8) + "memo " + std::to_string(block);
    entry[4] = static_cast<char>(entry.size());
    memo.replace(static_cast<size_t>(block) * 512, entry.size(), entry);
  }
  struct Case {
    std::string pointer;
    std::string want;  // "-" for no value
  } cases[] = {
      {std::string("\x20\0\0\0", 4), "memo 32"},
      {std::string("\x31\0\0\0", 4), "memo 49"},
      {"  32", "memo 32"},
      {std::string(4, '\0'), "-"},
      {"    ", "-"},
  };
  for (const Case& c : cases) {
    std::string tb = g.TableBytes();
    tb.replace(65 + 1, 4, c.pointer);
    auto o = std::make_unique<Opened>();
    o->fs.files["B.DBF"] = tb;
    o->fs.files["B.DBT"] = memo;
    auto t = o->fs.Open("B.DBF");
    ASSERT_TRUE(t);
    auto r = (*t)->ReadRecord(0);
    ASSERT_TRUE(r);
    TypedValue v = r->Interface("NOTES");
    EXPECT_EQ(v.IsNone() ? "-" : v.AsText(), c.want) << base::Quote(c.pointer);
  }
}

TEST(Memo, ErrorsByField) {
  auto g = memoTable(dbfgen::kMemoIII, {"abc"});
  auto o = openPair(g.TableBytes(), g.MemoBytes());
  auto r = o->t->ReadRecord(0);
  EXPECT_EQ(r->Memo("NAME").error().Message(), "field \"NAME\" is type C, not memo");
  EXPECT_EQ(r->Memo("NOPE").error().Message(), "no field \"NOPE\"");
}

TEST(Memo, MissingOrUndeclaredMemoFile) {
  auto g = memoTable(dbfgen::kMemoIII, {"abc"});
  // Declared but missing: the table opens; the reason names the table's base name.
  MemFiles fs;
  fs.files["dir/X.AD1"] = g.TableBytes();
  auto t = fs.Open("dir/X.AD1");
  ASSERT_TRUE(t);
  ASSERT_TRUE((*t)->MemoErr());
  EXPECT_EQ((*t)->MemoErr()->Message(), "memo file for X.AD1: open dir/X.DBT: no such file or directory");
  EXPECT_EQ((*t)->ReadRecord(0)->Text("NAME"), "r0");
  EXPECT_EQ((*t)->ReadRecord(0)->Memo("NOTES").error().Message(), "field \"NOTES\": no memo file");
  EXPECT_EQ((*t)->ReadRecord(0)->Interface("NOTES"), TypedValue());
  // A spelling that is there but does not open says why, whichever it is.
  for (const std::string there : {"dir/X.DBT", "dir/X.dbt"}) {
    FileSource denied = fs.Source();
    denied.open = [there, open = denied.open](const std::string& p)
        -> base::Result<std::unique_ptr<platform::RandomAccessFile>> {
      if (p == there) return base::Fail(base::SysFail("open", p, EACCES));
      return open(p);
    };
    auto d = OpenWith("dir/X.AD1", denied);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)->MemoErr()->Message(), "memo file for X.AD1: open " + there + ": permission denied");
  }

  // A memo field in a table whose header declares no memo file.
  std::string tb = g.TableBytes();
  tb[0] = 0x03;
  fs.files["dir/X.AD1"] = tb;
  fs.files["dir/X.DBT"] = g.MemoBytes();
  t = fs.Open("dir/X.AD1");
  ASSERT_TRUE(t);
  ASSERT_TRUE((*t)->MemoErr());
  EXPECT_EQ((*t)->MemoErr()->Message(), "field NOTES is a memo but the header declares no memo file");
  EXPECT_EQ((*t)->ReadRecord(0)->Memo("NOTES").error().Message(),
            "field \"NOTES\": field NOTES is a memo but the header declares no memo file");
}

TEST(Memo, UnreadableHeaderKeepsDBaseIII) {
  auto g = memoTable(dbfgen::kMemoIII, {"abc"});
  struct failing : dbftest::MemFile {
    using MemFile::MemFile;
    base::Result<size_t> ReadAt(void* buf, size_t n, uint64_t off) override {
      if (off == 0) return base::Fail("read X.DBT: input/output error");
      return MemFile::ReadAt(buf, n, off);
    }
  };
  std::string tb = g.TableBytes(), memo = g.MemoBytes();
  FileSource src{[&](const std::string& p) -> base::Result<std::unique_ptr<platform::RandomAccessFile>> {
                   if (p == "X.AD1") return std::unique_ptr<platform::RandomAccessFile>(new dbftest::MemFile(&tb));
                   if (p == "X.DBT") return std::unique_ptr<platform::RandomAccessFile>(new failing(&memo));
                   return base::Fail("open " + p + ": no such file or directory");
                 },
                 nullptr};
  auto t = OpenWith("X.AD1", src);
  ASSERT_TRUE(t);
  ASSERT_TRUE((*t)->MemoErr());
  EXPECT_EQ((*t)->MemoErr()->Message(), "memo header: read X.DBT: input/output error");
  EXPECT_EQ(*memoOf(**t, 0), "abc");
}

// On disk: the case-insensitive lookup and a missing table.
class MemoOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
  }
  storetest::TempDir tmp_;
  std::string dir_;
};

TEST_F(MemoOnDisk, FoundIgnoringCase) {
  auto g = memoTable(dbfgen::kMemoIV, {"from disk"});
  ASSERT_TRUE(g.Write(dir_ + "/est.ad1"));
  ASSERT_TRUE(std::filesystem::exists(dir_ + "/est.DBT"));
  std::filesystem::rename(dir_ + "/est.DBT", dir_ + "/Est.Dbt");
  auto t = Open(dir_ + "/est.ad1");
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_FALSE((*t)->MemoErr());
  EXPECT_EQ(*memoOf(**t, 0), "from disk");
}

TEST_F(MemoOnDisk, MissingTableIsNotExist) {
  auto missing = Open(dir_ + "/none.DBF");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error()));
}

}  // namespace
}  // namespace dbf
