#include "dbf/memo.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace dbf {

Memo::Memo(std::unique_ptr<platform::RandomAccessFile> f, uint8_t tableVersion) : f_(std::move(f)) {
  if (auto size = f_->Size()) size_ = *size;
  unsigned char h[32] = {};
  auto got = f_->ReadAt(h, sizeof h, 0);
  if (!got) {
    err_ = base::Wrap(got.error(), "memo header");
    return;
  }
  if (int bs = h[20] | h[21] << 8; bs != 0) {
    blockSize_ = bs;
    dbaseIV_ = true;
  }
  if (tableVersion == 0x8B || tableVersion == 0x8E) dbaseIV_ = true;
}

base::Outcome Memo::Close() {
  if (!f_) return {};
  return f_->Close();
}

base::Result<std::string> Memo::Block(int64_t n) {
  if (!f_) return base::Fail("no memo file");
  if (n < 1) return std::string();
  int64_t off;
  if (__builtin_mul_overflow(n, static_cast<int64_t>(blockSize_), &off) || static_cast<uint64_t>(off) >= size_)
    return base::Fail(fmt::format("memo block {} beyond end of file", n));
  if (dbaseIV_) return blockIV(n, static_cast<uint64_t>(off));
  return blockIII(n, static_cast<uint64_t>(off));
}

base::Result<std::string> Memo::blockIV(int64_t n, uint64_t off) {
  unsigned char h[8] = {};
  auto got = f_->ReadAt(h, sizeof h, off);
  if (!got) return base::Fail(got.error());
  if (!(h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00)) return blockIII(n, off);
  uint32_t total = static_cast<uint32_t>(h[4]) | static_cast<uint32_t>(h[5]) << 8 |
                   static_cast<uint32_t>(h[6]) << 16 | static_cast<uint32_t>(h[7]) << 24;
  if (total < 8 || total - 8 > kMaxMemo)
    return base::Fail(fmt::format("memo block {}: implausible length {}", n, total));
  uint64_t want = total - 8;
  uint64_t room = size_ > off + 8 ? size_ - off - 8 : 0;
  std::string out(std::min(want, room), '\0');
  got = f_->ReadAt(out.data(), out.size(), off + 8);
  if (!got) return base::Fail(got.error());
  out.resize(*got);
  // Text that the file does not hold whole is a damaged memo, not a short one.
  if (out.size() < want)
    return base::Fail(fmt::format("memo block {}: the file holds {} of its {} bytes", n, out.size(), want));
  return out;
}

namespace {

// What a writer leaves after a memo's end marker up to the block's end.
bool onlyPadding(std::string_view rest) {
  for (char c : rest)
    if (c != '\0' && c != ' ' && c != '\x1A') return false;
  return true;
}

}  // namespace

// Text runs to the first 1A 1A over as many blocks as it needs. Many
// writers end each memo with a single 1A and pad its last block with zero
// bytes: a lone 1A followed by nothing but padding to its block's end ends
// the memo, and so does one in the file's last block. A lone 1A with text
// after it in its block is text. A memo of more than 1 MiB is refused as
// a dBase IV memo of that length is, never cut short without a word. Text that runs into
// the end of the file without either is a memo cut short (a file truncated
// by a copy or a full disk), never a whole one. Blocks are judged one by one
// but fetched several at a time, so a file that declares tiny blocks costs
// few reads.
base::Result<std::string> Memo::blockIII(int64_t n, uint64_t off) {
  const size_t bs = static_cast<size_t>(blockSize_);
  const size_t perRead = std::max<size_t>(1, 4096 / bs);
  std::string out;
  std::string buf;
  while (off < size_ && out.size() < kMaxMemo) {
    buf.resize(perRead * bs);
    auto got = f_->ReadAt(buf.data(), buf.size(), off);
    if (!got && perRead > 1) {
      // Fall back to one block, so only a fault in this block's bytes counts.
      buf.resize(bs);
      got = f_->ReadAt(buf.data(), buf.size(), off);
    }
    if (!got) return base::Fail(got.error());
    if (*got == 0) break;
    for (size_t at = 0; at < *got && off < size_ && out.size() < kMaxMemo; at += bs, off += bs) {
      std::string_view b(buf.data() + at, std::min(bs, *got - at));
      if (!out.empty() && out.back() == '\x1A' && b.starts_with('\x1A')) {  // the marker spans two blocks
        out.pop_back();
        return out;
      }
      if (size_t end = b.find("\x1A\x1A"); end != std::string_view::npos) {
        out.append(b.substr(0, end));
        return out;
      }
      if (size_t end = b.find('\x1A'); end != std::string_view::npos &&
                                         (b.size() < bs || off + bs >= size_ || onlyPadding(b.substr(end + 1)))) {
        out.append(b.substr(0, end));
        return out;
      }
      out.append(b);
    }
  }
  if (out.size() >= kMaxMemo)
    return base::Fail(fmt::format("memo block {}: more than {} bytes without an end marker", n, kMaxMemo));
  return base::Fail(fmt::format("memo block {} runs to the end of the file without an end marker", n));
}

}  // namespace dbf
