// The memo file of one table, in the dBase III layout (text ended by
// 1A 1A, block by block) or the dBase IV layout (an 8-byte block header with
// the length). A memo longer than 1 MiB is refused in either layout, so a
// damaged file cannot make a read grow without bound.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/filesystem.h"

namespace dbf {

class Memo {
 public:
  static constexpr uint64_t kMaxMemo = 1 << 20;

  // A memo whose file could not be opened: every Block fails with
  // "no memo file"; err says why.
  explicit Memo(base::Error err) : err_(std::move(err)) {}
  // Reads the memo header of f; tableVersion 0x8B or 0x8E forces the
  // dBase IV layout. A header that cannot be read sets Err and leaves the
  // dBase III layout with 512-byte blocks.
  Memo(std::unique_ptr<platform::RandomAccessFile> f, uint8_t tableVersion);

  // Block n's memo bytes. n below 1 gives no bytes; a block at or beyond the
  // end of the file fails with "memo block %d beyond end of file", and so
  // does a memo the file does not hold whole (no end marker before the end
  // of the file, or fewer bytes than its dBase IV length), and one longer
  // than kMaxMemo.
  base::Result<std::string> Block(int64_t n);
  base::Outcome Close();

  // Why memo text cannot be read, or none.
  const std::optional<base::Error>& Err() const { return err_; }
  bool HasFile() const { return f_ != nullptr; }
  int BlockSize() const { return blockSize_; }
  bool DBaseIV() const { return dbaseIV_; }

 private:
  base::Result<std::string> blockIV(int64_t n, uint64_t off);
  base::Result<std::string> blockIII(int64_t n, uint64_t off);

  int blockSize_ = 512;
  bool dbaseIV_ = false;
  std::unique_ptr<platform::RandomAccessFile> f_;
  uint64_t size_ = 0;
  std::optional<base::Error> err_;
};

}  // namespace dbf
