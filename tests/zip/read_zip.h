// Reads a zip through its central directory, as an unzip tool does, and
// checks each entry's CRC: the tests' independent view of an archive.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zip/zip_writer.h"

namespace zip::testing {

// Zip fields are little-endian, so the bytes 34 12 read as 0x1234.
inline uint32_t get16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}
inline uint32_t get32(const std::string& s, size_t at) { return get16(s, at) | get16(s, at + 2) << 16; }

// Window bits of -15 expect raw deflate data with no zlib header; one Z_FINISH call must end the
// stream within the declared size, and anything else returns a marker string instead of partial
// data.
inline std::string inflateRaw(std::string_view in, size_t size) {
  std::string out(size, '\0');
  z_stream zs{};
  inflateInit2(&zs, -15);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<inflate failed>";
}

struct Read {
  std::string name;
  uint32_t method, time, date;
  std::string content;
};

inline std::vector<Read> readZip(const std::string& z) {
  // The end record is taken as the last 22 bytes, so the archive must carry no trailing comment.
  size_t end = z.size() - 22;
  EXPECT_EQ(get32(z, end), 0x06054b50u);
  uint32_t count = get16(z, end + 10), dirOffset = get32(z, end + 16);
  std::vector<Read> out;
  size_t p = dirOffset;
  for (uint32_t i = 0; i < count; i++) {
    EXPECT_EQ(get32(z, p), 0x02014b50u);
    uint32_t method = get16(z, p + 10), time = get16(z, p + 12), date = get16(z, p + 14), crc = get32(z, p + 16);
    uint32_t csize = get32(z, p + 20), size = get32(z, p + 24), nlen = get16(z, p + 28), local = get32(z, p + 42);
    std::string name = z.substr(p + 46, nlen);
    EXPECT_EQ(get32(z, local), 0x04034b50u);
    // Data starts after the local header's own name and extra field, whose lengths may differ from
    // the central directory's.
    size_t data = local + 30 + get16(z, local + 26) + get16(z, local + 28);
    std::string content = inflateRaw(std::string_view(z).substr(data, csize), size);
    EXPECT_EQ(Crc32(content), crc) << name;
    out.push_back({name, method, time, date, content});
    // Skips the 46-byte fixed part plus the name, extra field and comment to reach the next
    // central entry.
    p += 46 + nlen + get16(z, p + 30) + get16(z, p + 32);
  }
  return out;
}

}  // namespace zip::testing
