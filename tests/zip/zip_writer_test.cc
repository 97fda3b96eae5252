/*
 * Tests Writer by adding entries, calling Finish and parsing the bytes back with readZip to check
 * names, contents, order, compression method and zeroed timestamps. They also check that Finish
 * output repeats exactly, and that Gzip emits the gzip magic bytes and an 8-byte trailer.
 */
#include "zip/zip_writer.h"

#include "zip/read_zip.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zip {
namespace {

using namespace zip::testing;

TEST(ZipWriter, EntriesInOrderDeflatedWithoutTimes) {
  Writer w;
  std::string big(100000, 'x');
  ASSERT_TRUE(w.Add("about.txt", "ostrel diagnostics\n"));
  ASSERT_TRUE(w.Add("ostrel.log", big));
  ASSERT_TRUE(w.Add("empty.json", ""));
  auto z = w.Finish();
  ASSERT_TRUE(z);
  // 100000 repeated bytes plus two tiny entries must fit under 2000 bytes, which only holds if
  // deflate was applied.
  EXPECT_LT(z->size(), 2000u);  // really compressed
  auto entries = readZip(*z);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "about.txt");
  EXPECT_EQ(entries[0].content, "ostrel diagnostics\n");
  EXPECT_EQ(entries[1].name, "ostrel.log");
  EXPECT_EQ(entries[1].content, big);
  EXPECT_EQ(entries[2].content, "");
  for (const Read& e : entries) {
    EXPECT_EQ(e.method, 8u) << e.name;
    EXPECT_EQ(e.time, 0u);
    EXPECT_EQ(e.date, 0u);
  }
  // A second Finish on the same writer must return identical bytes, so Finish must keep the added
  // entries.
  EXPECT_EQ(*z, *w.Finish());  // deterministic
}

TEST(ZipWriter, EmptyArchiveAndGzipFraming) {
  auto z = Writer().Finish();
  ASSERT_TRUE(z);
  // An archive with no entries consists only of the 22-byte end-of-central-directory record.
  EXPECT_EQ(z->size(), 22u);
  EXPECT_TRUE(readZip(*z).empty());
  auto g = Gzip("hello hello hello");
  ASSERT_TRUE(g);
  ASSERT_GE(g->size(), 18u);
  EXPECT_EQ(static_cast<uint8_t>((*g)[0]), 0x1f);
  EXPECT_EQ(static_cast<uint8_t>((*g)[1]), 0x8b);
  // The gzip trailer holds the CRC-32 followed by the input length; "hello hello hello" is 17
  // bytes.
  EXPECT_EQ(get32(*g, g->size() - 4), 17u);  // ISIZE
  EXPECT_EQ(get32(*g, g->size() - 8), Crc32("hello hello hello"));
}

}  // namespace
}  // namespace zip
