// Zip archives built in memory: every entry compressed with Deflate, in the
// order added, with no modification time (DOS time and date 0), so one set of
// inputs always gives the same bytes. Used for support bundles.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zip {

class Writer {
 public:
  // Adds one entry. Fails (and adds nothing) when compression fails or the
  // archive would outgrow the classic zip limits (4 GiB, 65535 entries).
  base::Outcome Add(std::string_view name, std::string_view content);
  // The finished archive: the entries, the central directory and its end
  // record. The writer may be finished again after more entries.
  base::Result<std::string> Finish() const;

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint32_t size = 0;
    uint32_t compressedSize = 0;
    uint32_t offset = 0;
  };
  std::vector<Entry> entries_;
  std::string data_;  // local headers and compressed contents
};

// Raw Deflate (no zlib or gzip framing) at the default level.
base::Result<std::string> Deflate(std::string_view data);
// A gzip member (RFC 1952) of data at the default level.
base::Result<std::string> Gzip(std::string_view data);
// The CRC-32 (IEEE) of data.
uint32_t Crc32(std::string_view data);

}  // namespace zip
