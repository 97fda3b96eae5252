// A small writer of dBase tables and their memo files, in exactly the forms
// the reader takes: dBase III tables, with a dBase III (1A 1A ended) or
// dBase IV (length headed) memo file. Tests and the fixture writer use it.
//
//   auto t = dbfgen::New({{"LINE_NO", 'N', 3, 0}, {"NOTES", 'M', 10, 0}},
//                        dbfgen::kMemoIV, dbf::Date(2026, 9, 21));
//   t.Append({"1", "first line"});
//   base::Outcome st = t.Write("X.LIN");   // also writes X.DBT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "dbf/date.h"

namespace dbfgen {

struct Field {
  std::string Name;
  char Type = 'C';
  int Length = 1;
  int Decimal = 0;
};

enum MemoLayout { kNoMemo = 0, kMemoIII = 1, kMemoIV = 2 };

class Table {
 public:
  // Adds one row, not deleted, one text per field. A different count is a
  // programming fault: the program stops with "dbfgen: %d values for %d
  // fields".
  void Append(std::vector<std::string> values);
  // Marks row i deleted (tests use this to write "*" records).
  // REQUIRES: i < the number of rows.
  void SetDeleted(size_t i, bool deleted = true);
  // Bytes per memo block; 512 when never set.
  void SetBlockSize(int n) { blockSize_ = n; }

  // Writes the table file at path (mode 0644, replacing any file) and, with a
  // memo layout, path without its extension plus ".DBT"; the memo is written
  // first. Fails with the file system's error.
  base::Outcome Write(const std::string& path) const;

  // The two files' bytes, as Write writes them; the memo is empty without a
  // memo layout.
  std::string TableBytes() const;
  std::string MemoBytes() const;

  // 0x83 with the dBase III memo layout, 0x8B with dBase IV, else 0x03.
  uint8_t version() const;
  size_t Rows() const { return rows_.size(); }

 private:
  friend Table New(std::vector<Field> fields, MemoLayout memo, dbf::Date lastUpdate);
  int blockSize() const { return blockSize_ > 0 ? blockSize_ : 512; }
  // The memo file, and the first block of each non-blank memo value in row
  // then field order.
  std::string buildMemo(std::vector<std::vector<int64_t>>* blocks) const;
  std::string tableBytes(const std::vector<std::vector<int64_t>>& blocks) const;

  std::vector<Field> fields_;
  MemoLayout memo_ = kNoMemo;
  int blockSize_ = 0;
  dbf::Date lastUpdate_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<bool> deleted_;
};

// An empty table with its fields, memo layout and last-update date.
Table New(std::vector<Field> fields, MemoLayout memo, dbf::Date lastUpdate);

// The value made to fit width bytes: cut to its first bytes, then filled with
// blanks, on the left when rightAlign (N and F fields), else on the right.
std::string Pad(std::string_view v, int width, bool rightAlign);

}  // namespace dbfgen
