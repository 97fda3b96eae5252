// How the records a table's header counts fit the file that holds them,
// from the header's numbers and the file's size alone. A copy cut short by
// a full disk, or a table still being written, holds fewer records than its
// header counts; the readiness scanner holds such a set, and the reader
// says what it could not take.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/filesystem.h"

namespace dbf {

struct Extent {
  int64_t Counted = 0;     // the header's record count
  int64_t HeaderSize = 0;  // where record 0 starts
  int64_t RecordLength = 0;
  int64_t FileSize = 0;
  int64_t Whole = 0;  // whole records between the header and the end of the file
  int64_t Tail = 0;   // bytes after them: an end marker, padding, or a record cut short

  // The file holds fewer whole records than the header counts.
  bool Short() const { return Whole < Counted; }
  // "the header counts 50 records of 40 bytes after 98 header bytes, but
  // the file's 179 bytes hold 1", or "" when it is not Short.
  std::string ShortMessage() const;
};

// REQUIRES: recordLength >= 1.
Extent ExtentOf(uint32_t counted, int64_t headerSize, int64_t recordLength, int64_t fileSize);

// The extent of the table file f from its 32-byte header and its size;
// fails when the header cannot be read or is not a table's (record length
// 0, header size below 64).
base::Result<Extent> ReadExtent(platform::RandomAccessFile& f);

}  // namespace dbf
