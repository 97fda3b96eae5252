/*
 * Builds zip archives in memory, along with the raw Deflate, gzip and CRC-32 helpers they use, all
 * through zlib. Add compresses an entry at once, appends its local header and data to data_, and
 * records its name, CRC, sizes and offset in entries_. Finish appends a central directory built
 * from entries_ and an end record to a copy of data_. put16 and put32 write every field
 * little-endian.
 */
#include "zip/zip_writer.h"

#include <zlib.h>

#include <limits>

namespace zip {
namespace {

// Appends the low 16 bits of v, low byte first: 0x1234 becomes the bytes 0x34 then 0x12.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// windowBits selects the framing: -15 raw, 15 + 16 gzip.
base::Result<std::string> compress(std::string_view data, int windowBits) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return base::Fail("deflate: cannot start the compressor");
  std::string out;
  // Sized from deflateBound plus 32 bytes so that a single deflate call with Z_FINISH can finish.
  // No second call is made, so anything short of Z_STREAM_END is reported as a failure.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t written = out.size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return base::Fail("deflate: compression did not finish");
  out.resize(written);
  return out;
}

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

}  // namespace

uint32_t Crc32(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most uInt bytes per call.
  while (!data.empty()) {
    // Chunks of at most 2^30 bytes, each folded into the running crc. A 3 GiB input takes three
    // calls.
    uInt n = static_cast<uInt>(std::min<size_t>(data.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), n);
    data.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

base::Result<std::string> Deflate(std::string_view data) {
  if (data.size() > (1u << 30)) return base::Fail("deflate: input too large");
  return compress(data, -15);
}

base::Result<std::string> Gzip(std::string_view data) {
  if (data.size() > (1u << 30)) return base::Fail("gzip: input too large");
  return compress(data, 15 + 16);
}

base::Outcome Writer::Add(std::string_view name, std::string_view content) {
  // Checked before compressing and before data_ is touched, so a failed Add leaves the archive as
  // it was. Allowing at most 65535 entries keeps the count that Finish writes within 16 bits.
  if (entries_.size() >= 0xffff || name.size() > 0xffff) return base::Fail("zip: too many entries or name too long");
  auto packed = Deflate(content);
  if (!packed) return base::Fail(packed.error());
  // 30 is the fixed local header length (4 + 5×2 + 3×4 + 2×2 bytes). The sum covers everything
  // this entry appends, so its offset and sizes fit the 32-bit casts below.
  if (content.size() > kMax32 || data_.size() + packed->size() + name.size() + 30 > kMax32)
    return base::Fail("zip: archive too large");
  Entry e;
  e.name = std::string(name);
  e.crc = Crc32(content);
  e.size = static_cast<uint32_t>(content.size());
  e.compressedSize = static_cast<uint32_t>(packed->size());
  // Taken before the header is written, so the central directory points at the header's first
  // byte.
  e.offset = static_cast<uint32_t>(data_.size());
  put32(data_, 0x04034b50);
  put16(data_, 20);  // version needed: Deflate
  put16(data_, 0);   // flags
  put16(data_, 8);   // method: Deflate
  put16(data_, 0);   // time
  put16(data_, 0);   // date
  put32(data_, e.crc);
  put32(data_, e.compressedSize);
  put32(data_, e.size);
  put16(data_, static_cast<uint32_t>(e.name.size()));
  put16(data_, 0);  // extra length
  data_ += e.name;
  data_ += *packed;
  entries_.push_back(std::move(e));
  return {};
}

base::Result<std::string> Writer::Finish() const {
  std::string out = data_;
  std::string dir;
  for (const Entry& e : entries_) {
    put32(dir, 0x02014b50);
    put16(dir, 20);  // made by
    put16(dir, 20);  // needed
    put16(dir, 0);
    put16(dir, 8);
    put16(dir, 0);
    put16(dir, 0);
    put32(dir, e.crc);
    put32(dir, e.compressedSize);
    put32(dir, e.size);
    put16(dir, static_cast<uint32_t>(e.name.size()));
    put16(dir, 0);  // extra
    put16(dir, 0);  // comment
    put16(dir, 0);  // disk
    put16(dir, 0);  // internal attributes
    put32(dir, 0);  // external attributes
    put32(dir, e.offset);
    dir += e.name;
  }
  // dirOffset and the directory size are both bounded by this sum, so neither 32-bit cast below
  // can truncate.
  if (out.size() + dir.size() > kMax32) return base::Fail("zip: archive too large");
  uint32_t dirOffset = static_cast<uint32_t>(out.size());
  out += dir;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries_.size()));
  put16(out, static_cast<uint32_t>(entries_.size()));
  put32(out, static_cast<uint32_t>(dir.size()));
  put32(out, dirOffset);
  put16(out, 0);
  return out;
}

}  // namespace zip
