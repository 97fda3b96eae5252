/*
 * Checks how tables are opened and read: headers that are refused, descriptor lists that end early
 * or hold odd names, code pages, field lengths, the last-update date, and record counts against
 * the file's real size. Most tests build a table with dbfgen, patch header bytes in an in-memory
 * MemFiles folder and compare the exact error or the flawsOf string. The patched offsets are 1 to
 * 3 for the date, 4 for the record count, 8 for the header size, 10 for the record length, 14 and
 * 15 for two flags, 29 for the language driver and 32 onward for the 32-byte descriptors. Two
 * tests shrink the file after Open or fail reads past a byte.
 */
#include "dbf/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dbf/dbfgen/dbfgen.h"
#include "dbf/mem_files.h"

namespace dbf {
namespace {

using dbftest::MemFiles;

// NAME C 10, QTY N 5, five rows "row0".."row4".
dbfgen::Table sample(int rows = 5) {
  // Each record is 16 bytes: one byte before the first field, NAME's 10 and QTY's 5.
  auto t = dbfgen::New({{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}}, dbfgen::kNoMemo, Date(2026, 9, 21));
  for (int i = 0; i < rows; ++i) t.Append({"row" + std::to_string(i), std::to_string(i)});
  return t;
}

// Stores v as two little-endian bytes, the width of the header-size and record-length fields the
// tests patch.
void put16(std::string& b, size_t at, int v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

std::string flawsOf(const Table& t) {
  std::string all;
  // Joins the flaws with " | " and prefixes LOSS where Loss is set, so one comparison checks the
  // messages, their order and which ones lose data; no flaws gives an empty string.
  for (const Flaw& f : t.Flaws) all += std::string(all.empty() ? "" : " | ") + (f.Loss ? "LOSS " : "") + f.Message;
  return all;
}

TEST(Open, ReadsWhatTheWriterWrote) {
  MemFiles fs;
  fs.files["T.DBF"] = sample().TableBytes();
  auto t = fs.Open("T.DBF");
  ASSERT_TRUE(t) << t.error().Message();
  Table& tb = **t;
  EXPECT_EQ(tb.Version, 0x03);
  EXPECT_FALSE(tb.HasMemo());
  EXPECT_EQ(tb.LastUpdate, Date(2026, 9, 21));
  ASSERT_EQ(tb.Fields.size(), 2u);
  EXPECT_EQ(tb.Fields[0].Name, "NAME");
  // Offsets count from the record's start, past its leading byte, so NAME is at 1 and QTY at 1 +
  // 10 = 11.
  EXPECT_EQ(tb.Fields[0].Offset(), 1);
  EXPECT_EQ(tb.Fields[1].Type, 'N');
  EXPECT_EQ(tb.Fields[1].Offset(), 11);
  EXPECT_EQ(tb.RecordCount(), 5);
  EXPECT_EQ(tb.Path(), "T.DBF");
  auto r = tb.ReadRecord(3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Text("NAME"), "row3");
  EXPECT_EQ(r->Interface("QTY"), TypedValue::OfInt(3));
  EXPECT_FALSE(tb.MemoErr());
  EXPECT_TRUE(tb.Close());
}

// Each case patches a good table and names the whole error Open must give.
TEST(Open, RefusesBrokenHeaders) {
  // good has a 97-byte header (32 bytes, two descriptors, the 0x0D) and 16-byte records. In the
  // cases, an empty file gives EOF but 31 bytes give unexpected EOF; header size 64 leaves room
  // for no descriptor, while 63 is refused outright; 15 is one byte short of the 1 + 10 + 5 the
  // fields need; cutting at 40 leaves only 8 bytes of the first descriptor, so none is read.
  const std::string good = sample().TableBytes();
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
    std::string want;
  } cases[] = {
      {"empty file", [](std::string& b) { b.clear(); }, "dbf T.DBF: read header: EOF"},
      {"shorter than a header", [](std::string& b) { b.resize(31); }, "dbf T.DBF: read header: unexpected EOF"},
      {"header size 64", [](std::string& b) { put16(b, 8, 64); }, "dbf T.DBF: implausible field count 0"},
      {"header size 63", [](std::string& b) { put16(b, 8, 63); },
       "dbf T.DBF: implausible header (record length 16, header size 63)"},
      {"record length 0", [](std::string& b) { put16(b, 10, 0); },
       "dbf T.DBF: implausible header (record length 0, header size 97)"},
      {"list ends at once", [](std::string& b) { b[32] = '\x0D'; }, "dbf T.DBF: no field descriptors"},
      {"zero first slot", [](std::string& b) { b.replace(32, 32, 32, '\0'); }, "dbf T.DBF: no field descriptors"},
      {"fields overrun the record", [](std::string& b) { put16(b, 10, 15); },
       "dbf T.DBF: fields total 16 bytes, record length is 15"},
      {"descriptors cut off", [](std::string& b) { b.resize(40); }, "dbf T.DBF: no field descriptors"},
  };
  // A fresh folder per case keeps one patch from leaking into the next; the patch edits the map's
  // string in place before Open reads it.
  for (const Case& c : cases) {
    MemFiles fs;
    fs.files["T.DBF"] = good;
    c.patch(fs.files["T.DBF"]);
    auto t = fs.Open("T.DBF");
    ASSERT_FALSE(t) << c.what;
    EXPECT_EQ(t.error().Message(), c.want) << c.what;
  }
}

// The header size and the 0x0D say how many descriptors there are; a
// descriptor with a blank name keeps its bytes under a placeholder, so the
// fields after it stay where they are. Fewer fields than the record holds
// are said.
TEST(Open, DescriptorListEnds) {
  // Three 2-byte fields make a 7-byte record and put descriptors at 32, 64 and 96, for a header
  // size of 129.
  auto three = dbfgen::New({{"A", 'C', 2}, {"B", 'C', 2}, {"C", 'C', 2}}, dbfgen::kNoMemo, Date(2026, 1, 2));
  three.Append({"a", "b", "c"});
  const std::string good = three.TableBytes();
  // The cases show the rules: a 0x0D or an all-zero slot ends the list, as does a header size of
  // 65, which holds one slot; a zero byte that only starts a name, or a name of blanks, keeps the
  // field as #n; names match ignoring case, so writing a over C's name repeats A; only byte 15,
  // encryption, is marked LOSS.
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
    std::string names;
    std::string flaws;
  } cases[] = {
      {"as written", [](std::string&) {}, "A B C", ""},
      {"header size 65: one slot", [](std::string& b) { put16(b, 8, 65); }, "A",
       "its fields fill 3 of the 7 bytes of a record; the other 4 are not read"},
      {"0x0D in slot 2", [](std::string& b) { b[64] = '\x0D'; }, "A",
       "its fields fill 3 of the 7 bytes of a record; the other 4 are not read"},
      {"zero slot 3", [](std::string& b) { b.replace(96, 32, 32, '\0'); }, "A B",
       "its fields fill 5 of the 7 bytes of a record; the other 2 are not read"},
      {"zero byte starts slot 3", [](std::string& b) { b[96] = '\0'; }, "A B #3",
       "descriptor 3 has a blank name; its field (C, 2 bytes) is read as #3"},
      {"blank name in slot 2", [](std::string& b) { b.replace(64, 11, 11, ' '); }, "A #2 C",
       "descriptor 2 has a blank name; its field (C, 2 bytes) is read as #2"},
      {"blank name in slot 1", [](std::string& b) { b.replace(32, 11, 11, ' '); }, "#1 B C",
       "descriptor 1 has a blank name; its field (C, 2 bytes) is read as #1"},
      {"a name twice", [](std::string& b) { b.replace(96, 2, std::string("a\0", 2)); }, "A B a",
       "field A is described twice (descriptors 1 and 3); the first is read, the second is not"},
      {"a transaction under way", [](std::string& b) { b[14] = 1; }, "A B C",
       "its header says a transaction was under way when it was written (byte 14)"},
      {"encrypted", [](std::string& b) { b[15] = 1; }, "A B C",
       "LOSS its header says it is encrypted (byte 15); its values cannot be read"},
  };
  for (const Case& c : cases) {
    MemFiles fs;
    fs.files["T.DBF"] = good;
    c.patch(fs.files["T.DBF"]);
    auto t = fs.Open("T.DBF");
    ASSERT_TRUE(t) << c.what << ": " << t.error().Message();
    std::string names;
    // Joins the names with single spaces in descriptor order, so each case compares one string.
    for (const Field& f : (*t)->Fields) names += (names.empty() ? "" : " ") + f.Name;
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(flawsOf(**t), c.flaws) << c.what;
  }
  // The field after a blank-named one is read where it stands.
  MemFiles fs;
  fs.files["T.DBF"] = good;
  // Blanking the 11 name bytes of slot 2 keeps its type and length, so #2 stays at offset 3 and C
  // at 5.
  fs.files["T.DBF"].replace(64, 11, 11, ' ');
  auto t = fs.Open("T.DBF");
  ASSERT_TRUE(t);
  auto r = (*t)->ReadRecord(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Text("#2"), "b");
  EXPECT_EQ(r->Text("C"), "c");
}

// Header byte 29 names the code page the text is written in.
TEST(Open, LanguageDriverNamesTheCodePage) {
  struct Case {
    uint8_t driver;
    std::string raw;
    std::string want;
    std::string flaws;
  } cases[] = {
      {0x00, "Stra\xDF" "e \x80", "Straße €", ""},  // none named: Windows-1252
      {0x03, "Stra\xDF" "e \x80", "Straße €", ""},
      {0x02, "Kotfl\x81gel vorne, Sto\xE1" "f\x84nger", "Kotflügel vorne, Stoßfänger", ""},  // 850
      {0x01, "\x9A\x84\xE1", "Üäß", ""},                                                  // 437
      {0x64, "\xA5\xE7", "ąš", ""},                                                        // 852
      {0x65, "\x8C\xAE\xE1\xAA\xA2\xA0", "Москва", ""},                                // 866
      {0x66, "\x9B\x9D", "øØ", ""},                                                        // 865
      {0xC8, "\x8A\x9A", "Šš", ""},                                                        // 1250
      {0xC9, "\xCC\xEE\xF1\xEA\xE2\xE0", "Москва", ""},                                // 1251
      {0x7B, "\x82\xA0x", "‚\u00A0x",
       "its header names code page 932 (language driver 0x7B), which this program cannot decode; its text is read "
       "as Windows-1252"},
      {0xEE, "\xE9", "é",
       "its header's language driver 0xEE names no code page this program knows; its text is read as Windows-1252"},
  };
  // Each case writes its raw bytes through dbfgen and patches byte 29 afterwards, so that byte
  // alone chooses how the field decodes; 0x00 and an unknown driver fall back to Windows-1252, and
  // so does a known page this reader cannot decode, with a flaw saying which.
  for (const Case& c : cases) {
    auto g = dbfgen::New({{"LINE_DESC", 'C', 40}}, dbfgen::kNoMemo, Date(2026, 1, 2));
    g.Append({c.raw});
    MemFiles fs;
    fs.files["T.LIN"] = g.TableBytes();
    fs.files["T.LIN"][29] = static_cast<char>(c.driver);
    auto t = fs.Open("T.LIN");
    ASSERT_TRUE(t) << t.error().Message();
    // LanguageDriver keeps the byte as read, even 0xEE, which names no known page.
    EXPECT_EQ((*t)->LanguageDriver, c.driver);
    auto r = (*t)->ReadRecord(0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Text("LINE_DESC"), c.want) << int(c.driver);
    EXPECT_EQ(flawsOf(**t), c.flaws) << int(c.driver);
  }
}

// 300 does not fit a length byte: descriptor byte 16 holds 300 & 0xFF = 0x2C and byte 17, the
// decimal count for AMT, holds 300 >> 8 = 1; for this C field both are read as its length, so
// Decimal stays 0.
TEST(Open, FieldLengthsAndDecimals) {
  std::string wide(300, 'x');
  wide.replace(290, 10, "0123456789");
  auto t = dbfgen::New({{"LONG", 'C', 300}, {"AMT", 'N', 9, 2}}, dbfgen::kNoMemo, Date(2026, 1, 2));
  t.Append({wide, "12.50"});
  MemFiles fs;
  fs.files["T.DBF"] = t.TableBytes();
  // The descriptor bytes the high-byte rule reads: 0x2C and 0x01.
  ASSERT_EQ(fs.files["T.DBF"][32 + 16], '\x2C');
  ASSERT_EQ(fs.files["T.DBF"][32 + 17], '\x01');
  auto tb = fs.Open("T.DBF");
  ASSERT_TRUE(tb) << tb.error().Message();
  EXPECT_EQ((*tb)->Fields[0].Length, 300);
  EXPECT_EQ((*tb)->Fields[0].Decimal, 0);
  EXPECT_EQ((*tb)->Fields[1].Decimal, 2);
  // AMT starts after the leading byte and LONG's 300 bytes.
  EXPECT_EQ((*tb)->Fields[1].Offset(), 301);
  auto r = (*tb)->ReadRecord(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Text("LONG"), wide);
  // The expected value carries the text 12.5, without the trailing zero that was written.
  EXPECT_EQ(r->Interface("AMT"), TypedValue::OfReal(12.5, "12.5"));
}

TEST(Open, LastUpdate) {
  struct Case {
    int yy, mm, dd;
    Date want;
  } cases[] = {
      {69, 3, 1, Date(2069, 3, 1)},  {70, 3, 1, Date(1970, 3, 1)}, {126, 9, 21, Date(2026, 9, 21)},
      {99, 12, 31, Date(1999, 12, 31)}, {25, 0, 1, Date()},          {25, 13, 1, Date()},
      {25, 1, 0, Date()},            {25, 1, 32, Date()},          {25, 4, 31, Date(2025, 5, 1)},
  };
  // Byte 1 counts years from 1900, except that values below 70 are read from 2000 on: 69 gives
  // 2069, 70 gives 1970, 126 gives 2026. A month of 0 or 13 or a day of 0 or 32 gives the zero
  // Date, while 31 April rolls on to 1 May.
  for (const Case& c : cases) {
    MemFiles fs;
    std::string b = sample(1).TableBytes();
    b[1] = static_cast<char>(c.yy);
    b[2] = static_cast<char>(c.mm);
    b[3] = static_cast<char>(c.dd);
    fs.files["T.DBF"] = b;
    auto t = fs.Open("T.DBF");
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)->LastUpdate, c.want) << c.yy << "-" << c.mm << "-" << c.dd;
  }
  // The zero Date, which an impossible header date gives, prints as 0001-01-01.
  EXPECT_EQ(Date().DateString(), "0001-01-01");
}

// The header's count, the header size, the record length and the file's
// size must agree; where they do not, the records the file holds are read
// and the table says what did not fit.
TEST(Records, CountIsCutToTheFile) {
  // That is 97 + 48 + 1 = 146 bytes, and the cases trace from it: removing 5 bytes leaves 141,
  // whose 44 record bytes hold 2 records and 12 bytes of the third; a count of 100 still reads 3;
  // a count below the records before the end marker reads them all, without LOSS; zeros after the
  // marker are not records; cut to 96, the file ends before the header does and holds none.
  const std::string good = sample(3).TableBytes();  // 97 header bytes, 3 records of 16, the end marker
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
    int64_t count;
    std::string flaws;
  } cases[] = {
      {"as written", [](std::string&) {}, 3, ""},
      {"without its end marker", [](std::string& b) { b.pop_back(); }, 3, ""},
      {"padded with zeros", [](std::string& b) { b.append(512, '\0'); }, 3, ""},
      {"promises 100", [](std::string& b) { b[4] = 100; }, 3,
       "LOSS the header counts 100 records of 16 bytes after 97 header bytes, but the file's 146 bytes hold 3"},
      {"promises fewer", [](std::string& b) { b[4] = 2; }, 3,
       "the header counts 2 records, but 3 stand in the file before its end; all 3 are read"},
      {"promises none, padded after the marker", [](std::string& b) { b[4] = 0; b.append(64, '\0'); }, 3,
       "the header counts 0 records, but 3 stand in the file before its end; all 3 are read"},
      {"last record cut short", [](std::string& b) { b.resize(b.size() - 5); }, 2,
       "LOSS the header counts 3 records of 16 bytes after 97 header bytes, but the file's 141 bytes hold 2; the "
       "file ends inside record 2, 12 of whose 16 bytes are there"},
      {"a record past the count cut short", [](std::string& b) { b[4] = 2; b.resize(b.size() - 5); }, 2,
       "LOSS the header counts 2 records; the file ends inside record 2, 12 of whose 16 bytes are there"},
      {"ends after descriptors, before header size", [](std::string& b) { b.resize(96); }, 0,
       "LOSS the header counts 3 records of 16 bytes after 97 header bytes, but the file's 96 bytes hold 0"},
  };
  for (const Case& c : cases) {
    MemFiles fs;
    fs.files["T.DBF"] = good;
    c.patch(fs.files["T.DBF"]);
    auto t = fs.Open("T.DBF");
    ASSERT_TRUE(t) << c.what << ": " << t.error().Message();
    // RecordCount is the number of records the file holds, not the header's count.
    EXPECT_EQ((*t)->RecordCount(), c.count) << c.what;
    EXPECT_EQ(flawsOf(**t), c.flaws) << c.what;
    int64_t seen = 0;
    // Each visits exactly RecordCount records here; the comma expression counts before returning
    // success.
    EXPECT_TRUE((*t)->Each([&](int64_t, const Record&) -> base::Outcome { return ++seen, base::Outcome{}; }));
    EXPECT_EQ(seen, c.count) << c.what;
  }
}

TEST(Records, OutOfRangeAndShortReads) {
  MemFiles fs;
  fs.files["T.DBF"] = sample(3).TableBytes();
  auto t = fs.Open("T.DBF");
  ASSERT_TRUE(t);
  // Both one below zero and one past the last of the 3 records are refused with the same message.
  for (int64_t i : {-1, 3}) {
    auto r = (*t)->ReadRecord(i);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "dbf T.DBF: record " + std::to_string(i) + " out of range (have 3)");
  }
  // The final end-of-file byte is all that follows record 2; a table cut
  // inside its last record reads the missing bytes as zeros.
  fs.files["T.DBF"].resize(fs.files["T.DBF"].size() - 4);
  // The MemFile reads the map's string, so shrinking it after Open affects this read: 146 - 4 =
  // 142 bytes end inside record 2, which spans bytes 129 to 144, so its bytes 13 to 15 are
  // missing; the count taken at Open still admits record 2.
  auto r = (*t)->ReadRecord(2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Raw().size(), 16u);
  EXPECT_EQ(r->Raw().substr(13), std::string(3, '\0'));
  EXPECT_EQ(r->Interface("QTY"), TypedValue());  // "    2" lost its digit
}

TEST(Records, EachSkipsDeletedAndStopsAtAnError) {
  auto g = sample(5);
  g.SetDeleted(1);
  MemFiles fs;
  fs.files["T.DBF"] = g.TableBytes();
  auto t = fs.Open("T.DBF");
  ASSERT_TRUE(t);
  std::vector<int64_t> seen;
  std::vector<std::string> names;
  ASSERT_TRUE((*t)->Each([&](int64_t i, const Record& r) -> base::Outcome {
    seen.push_back(i);
    // A lowercase name finds NAME, so field lookup ignores case.
    names.push_back(r.Text("name"));
    return {};
  }));
  // Each skips record 1, yet ReadRecord still returns it with Deleted set.
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 2, 3, 4}));
  EXPECT_EQ(names, (std::vector<std::string>{"row0", "row2", "row3", "row4"}));
  auto deleted = (*t)->ReadRecord(1);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->Deleted);

  // Each stops at the first failure and passes the callback's error on: callbacks run for records
  // 0 and 2, record 1 being deleted, so calls is 2.
  static const base::Error kStop = base::Error::Sentinel("stop");
  int calls = 0;
  auto st = (*t)->Each([&](int64_t i, const Record&) -> base::Outcome {
    ++calls;
    return i == 2 ? base::Fail(kStop) : base::Outcome{};
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kStop));
  EXPECT_EQ(calls, 2);
}

TEST(Records, AReadErrorNamesTheRecord) {
  // Any read that would reach past byte 209 fails; earlier reads copy from data.
  struct failing : platform::RandomAccessFile {
    std::string data;
    base::Result<size_t> ReadAt(void* buf, size_t n, uint64_t off) override {
      if (off + n > 209) return base::Fail("read T.DBF: input/output error");  // bad from byte 209 on
      // Clamps the copy to the bytes data still has past off.
      size_t got = std::min<uint64_t>(n, data.size() - std::min<uint64_t>(off, data.size()));
      std::memcpy(buf, data.data() + off, got);
      return got;
    }
    base::Result<uint64_t> Size() override { return data.size(); }
    base::Result<platform::FileStat> Stat() override { return platform::FileStat{.size = static_cast<int64_t>(data.size())}; }
    base::Outcome Close() override { return {}; }
  };
  std::string bytes = sample(10).TableBytes();
  FileSource src{[&](const std::string&) -> base::Result<std::unique_ptr<platform::RandomAccessFile>> {
                   auto f = std::make_unique<failing>();
                   f->data = bytes;
                   return std::unique_ptr<platform::RandomAccessFile>(std::move(f));
                 },
                 nullptr};
  // Open succeeds, so every read it makes ends at or before byte 209.
  auto t = OpenWith("T.DBF", src);
  ASSERT_TRUE(t);
  // Records start at 97 and are 16 bytes long: record 6 ends at 209, record
  // 7 is the first that cannot be read.
  auto st = (*t)->Each([](int64_t, const Record&) -> base::Outcome { return {}; });
  ASSERT_FALSE(st);
  // The read error is wrapped with the table's path and the record number.
  EXPECT_EQ(st.error().Message(), "dbf T.DBF: record 7: read T.DBF: input/output error");
}

}  // namespace
}  // namespace dbf
