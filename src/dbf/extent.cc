/*
 * Measures how many whole records fit between a dBase header and the end of the file, and reads
 * the header numbers that measurement needs.
 */
#include "dbf/extent.h"

#include <fmt/format.h>

namespace dbf {

std::string Extent::ShortMessage() const {
  if (!Short()) return "";
  return fmt::format("the header counts {} records of {} bytes after {} header bytes, but the file's {} bytes hold {}",
                     Counted, RecordLength, HeaderSize, FileSize, Whole);
}

Extent ExtentOf(uint32_t counted, int64_t headerSize, int64_t recordLength, int64_t fileSize) {
  Extent e;
  e.Counted = counted;
  e.HeaderSize = headerSize;
  e.RecordLength = recordLength;
  e.FileSize = fileSize;
  // A file no longer than its header has no room, so Whole and Tail are 0 rather than negative.
  const int64_t room = fileSize > headerSize ? fileSize - headerSize : 0;
  // With a header of 65 bytes, records of 10 bytes and a file of 100 bytes, room is 35, Whole is 3
  // and Tail is 5.
  e.Whole = room / recordLength;
  e.Tail = room % recordLength;
  return e;
}

base::Result<Extent> ReadExtent(platform::RandomAccessFile& f) {
  unsigned char h[32];
  auto got = f.ReadAt(h, sizeof h, 0);
  if (!got) return base::Fail(got.error());
  if (*got < sizeof h) return base::Fail("the file ends inside its header");
  auto size = f.Size();
  if (!size) return base::Fail(size.error());
  // Bytes 4 to 7 hold the little-endian record count, bytes 8 and 9 the header size, and bytes 10
  // and 11 the record length.
  const uint32_t counted = static_cast<uint32_t>(h[4]) | static_cast<uint32_t>(h[5]) << 8 |
                           static_cast<uint32_t>(h[6]) << 16 | static_cast<uint32_t>(h[7]) << 24;
  const int headerSize = h[8] | h[9] << 8;
  const int recordLength = h[10] | h[11] << 8;
  // Rejecting a record length of 0 here keeps ExtentOf from dividing by zero.
  if (recordLength < 1 || headerSize < 64) return base::Fail("not a dBase table header");
  return ExtentOf(counted, headerSize, recordLength, static_cast<int64_t>(*size));
}

}  // namespace dbf
