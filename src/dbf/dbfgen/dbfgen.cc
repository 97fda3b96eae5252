/*
 * Builds the bytes of a dBase III table, and optionally its memo file, from rows held in memory.
 * New stores the fields, memo layout and date, and Append and SetDeleted add rows. TableBytes,
 * MemoBytes and Write then serialise them. With a memo layout, buildMemo must run before
 * tableBytes, because it assigns each non-blank M value its first block number, and tableBytes
 * writes that number into the record in place of the text.
 */
#include "dbf/dbfgen/dbfgen.h"

#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace dbfgen {
namespace {

// Stores a little-endian 16-bit value; put32 is two of these calls, with the low half first.
void put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}

bool blankText(std::string_view v) { return base::TrimSpace(v).empty(); }

base::Outcome writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return base::Fail(base::SysFail("open", path, errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fwrite's errno is kept before fclose can overwrite it, and a close failure only replaces it
  // when the write itself succeeded.
  int e = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) return base::Fail(base::SysFail("write", path, e));
  return {};
}

std::string memoPath(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a directory, so "dir.v/X" gives "dir.v/X.DBT",
  // while "X.LIN" gives "X.DBT".
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path + ".DBT";
  return path.substr(0, dot) + ".DBT";
}

}  // namespace

Table New(std::vector<Field> fields, MemoLayout memo, dbf::Date lastUpdate) {
  Table t;
  t.fields_ = std::move(fields);
  t.memo_ = memo;
  t.lastUpdate_ = lastUpdate;
  return t;
}

std::string Pad(std::string_view v, int width, bool rightAlign) {
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  // Longer values are cut to width, and a negative width counts as 0, which gives an empty string.
  if (v.size() >= w) return std::string(v.substr(0, w));
  std::string fill(w - v.size(), ' ');
  return rightAlign ? fill + std::string(v) : std::string(v) + fill;
}

void Table::Append(std::vector<std::string> values) {
  if (values.size() != fields_.size()) {
    std::fprintf(stderr, "dbfgen: %zu values for %zu fields\n", values.size(), fields_.size());
    std::abort();
  }
  rows_.push_back(std::move(values));
  deleted_.push_back(false);
}

void Table::SetDeleted(size_t i, bool deleted) { deleted_.at(i) = deleted; }

uint8_t Table::version() const {
  switch (memo_) {
    case kMemoIII: return 0x83;
    case kMemoIV: return 0x8B;
    default: return 0x03;
  }
}

std::string Table::buildMemo(std::vector<std::vector<int64_t>>* blocks) const {
  size_t bs = static_cast<size_t>(blockSize());
  std::string out(bs, '\0');
  // Block 0 is the header block: it stays zero apart from the dBase IV block size at bytes 20 and
  // 21, and the first value goes into block 1.
  if (memo_ == kMemoIV) put16(out, 20, static_cast<uint32_t>(bs));
  int64_t next = 1;
  blocks->assign(rows_.size(), std::vector<int64_t>(fields_.size(), 0));
  for (size_t r = 0; r < rows_.size(); ++r) {
    for (size_t f = 0; f < fields_.size(); ++f) {
      const std::string& v = rows_[r][f];
      if (fields_[f].Type != 'M' || blankText(v)) continue;
      std::string entry;
      if (memo_ == kMemoIV) {
        // The dBase IV entry starts with an 8-byte head, and put32 fills the head's last four
        // bytes with the value's length plus 8, so a 10-byte value records 18.
        entry = std::string("\xFF\xFF\x08\x00\0\0\0\0", 8) + v;
        put32(entry, 4, static_cast<uint32_t>(v.size() + 8));
      } else {
        // In the dBase III layout, a value ends with two 0x1A bytes and has no length.
        entry = v + "\x1A\x1A";
      }
      // Each entry rounds up to whole blocks: with 512-byte blocks, an 18-byte entry takes one
      // block and a 600-byte entry takes two, and the next value starts after them.
      size_t n = (entry.size() + bs - 1) / bs;
      entry.resize(n * bs, '\0');
      out += entry;
      (*blocks)[r][f] = next;
      next += static_cast<int64_t>(n);
    }
  }
  return out;
}

std::string Table::tableBytes(const std::vector<std::vector<int64_t>>& blocks) const {
  // One byte for the deletion flag comes before the fields.
  int recLen = 1;
  for (const Field& f : fields_) recLen += f.Length;
  std::string out(32, '\0');
  out[0] = static_cast<char>(version());
  // The year is stored in one byte as an offset from 1900.
  out[1] = static_cast<char>(lastUpdate_.Year() - 1900);
  out[2] = static_cast<char>(lastUpdate_.Month());
  out[3] = static_cast<char>(lastUpdate_.Day());
  put32(out, 4, static_cast<uint32_t>(rows_.size()));
  // The header size is 32 bytes for the table header, 32 per field descriptor and 1 for the 0x0D
  // terminator, so two fields give 97.
  put16(out, 8, static_cast<uint32_t>(32 * fields_.size() + 33));
  put16(out, 10, static_cast<uint32_t>(recLen));
  for (const Field& f : fields_) {
    std::string d(32, '\0');
    // Names are cut to 11 bytes, and the rest of the 32-byte descriptor stays zero unless set
    // below.
    d.replace(0, std::min<size_t>(f.Name.size(), 11), f.Name.substr(0, 11));
    d[11] = f.Type;
    d[16] = static_cast<char>(f.Length & 0xFF);
    // A C field longer than 255 keeps its length's high byte in the decimal-count slot; every
    // other field stores Decimal there.
    d[17] = static_cast<char>(f.Type == 'C' && f.Length > 255 ? (f.Length >> 8) & 0xFF : f.Decimal);
    out += d;
  }
  out += '\x0D';
  for (size_t r = 0; r < rows_.size(); ++r) {
    std::string rec = deleted_[r] ? "*" : " ";
    for (size_t f = 0; f < fields_.size(); ++f) {
      const Field& fd = fields_[f];
      std::string v = rows_[r][f];
      // With a memo layout, an M field holds its first block number, or blanks when the value was
      // blank; without one, the text itself is padded in.
      if (fd.Type == 'M' && memo_ != kNoMemo) v = blocks[r][f] > 0 ? std::to_string(blocks[r][f]) : "";
      // N and F values are right-aligned, and all others are left-aligned.
      rec += Pad(v, fd.Length, fd.Type == 'N' || fd.Type == 'F');
    }
    out += rec;
  }
  // The 0x1A byte ends the file after the last record.
  out += '\x1A';
  return out;
}

std::string Table::TableBytes() const {
  std::vector<std::vector<int64_t>> blocks;
  // buildMemo runs here only for its block numbers, and its bytes are dropped.
  if (memo_ != kNoMemo) buildMemo(&blocks);
  return tableBytes(blocks);
}

std::string Table::MemoBytes() const {
  std::vector<std::vector<int64_t>> blocks;
  return memo_ == kNoMemo ? std::string() : buildMemo(&blocks);
}

base::Outcome Table::Write(const std::string& path) const {
  std::vector<std::vector<int64_t>> blocks;
  if (memo_ != kNoMemo) {
    // The memo goes first, and a failure there returns before the table file is written.
    if (auto st = writeFile(memoPath(path), buildMemo(&blocks)); !st) return st;
  }
  return writeFile(path, tableBytes(blocks));
}

}  // namespace dbfgen
