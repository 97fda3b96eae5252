// The read-only reader of dBase III and IV table files. Open checks the
// header and descriptors; records are read by number with one positioned
// read each, in any order. Nothing is ever written, locked or renamed.
//
//   auto t = dbf::Open("X.LIN");             // "dbf X.LIN: ..." on failure
//   (*t)->Each([&](int64_t i, const dbf::Record& r) -> base::Outcome {
//     dbf::TypedValue v = r.Interface("LINE_NO");
//     return {};
//   });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dbf/codepage.h"
#include "dbf/cp1252.h"
#include "dbf/date.h"
#include "dbf/field.h"
#include "dbf/memo.h"
#include "dbf/typed_value.h"
#include "dbf/value.h"
#include "platform/filesystem.h"

namespace dbf {

using Decoder = std::function<std::string(std::string_view)>;

class Table;

// One record as read: exactly record-length bytes.
class Record {
 public:
  bool Deleted = false;

  // The first field named name ignoring letter case; none when there is no
  // such field or the record's bytes do not cover it.
  std::optional<dbf::Value> Value(std::string_view name) const;
  // The raw bytes through the table's decoder, trailing blanks and zero
  // bytes removed; empty for a missing field.
  std::string String(std::string_view name) const;
  // String with surrounding white space (U+00A0 included) removed: the
  // reading of every text field.
  std::string Text(std::string_view name) const;
  // The memo text of a type M field: "" for a blank pointer; errors name
  // the field ("field %q: ...").
  base::Result<std::string> Memo(std::string_view name) const;
  // The same for a field of this record's table.
  base::Result<std::string> Memo(const dbf::Field& f) const { return memoOf(f); }
  // The typed value: a date, number or logical where the field's type says
  // so and its text reads that way (a real keeps its exact decimal), else
  // the text; memo text for M fields
  // (none when it cannot be read); none for a missing or blank field.
  TypedValue Interface(std::string_view name) const;
  // The same for a field of this record's table.
  TypedValue Interface(const dbf::Field& f) const;

  std::string_view Raw() const { return raw_; }
  const Table& table() const { return *t_; }

 private:
  friend class Table;
  dbf::Value valueOf(const dbf::Field& f) const;
  bool defaultDecoder() const;
  std::string stringOf(const dbf::Field& f) const;
  std::string textOf(const dbf::Field& f) const;
  base::Result<std::string> memoOf(const dbf::Field& f) const;

  std::string raw_;
  const Table* t_ = nullptr;
};

// Where a table and its memo file come from; tests and the fuzz driver hand
// in an in-memory one.
struct FileSource {
  std::function<base::Result<std::unique_ptr<platform::RandomAccessFile>>(const std::string&)> open;
  std::function<base::Result<std::vector<std::string>>(const std::string&)> list;
};
// The files of fs (a test's double, or the machine's own).
FileSource FilesOf(platform::FileSystem& fs);
// The operating system's files.
FileSource OSFiles();

// Something about a table that its reader must be told because the table
// is not read exactly as written: the header and the file disagree, a
// descriptor had to be read by a rule, the text cannot be decoded as the
// header says.
struct Flaw {
  bool Loss = false;  // records or values of the table are not all there
  std::string Field;  // the field it concerns, or empty
  std::string Message;
};

class Table {
 public:
  uint8_t Version = 0;
  Date LastUpdate;  // zero when the header's month or day is out of range
  std::vector<dbf::Field> Fields;
  // The code page the header's language driver byte names, where this
  // program decodes it; Windows-1252 otherwise.
  Decoder Decode = DecodeCP1252;
  uint8_t LanguageDriver = 0;  // header byte 29
  std::vector<Flaw> Flaws;     // in the order found

  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Closes the memo file, then the table file; the memo file's error wins.
  // REQUIRES: no read after Close.
  base::Outcome Close();

  // Record i, counted from 0 over all records, deleted ones included.
  // Fails with "dbf %s: record %d out of range (have %d)".
  base::Result<Record> ReadRecord(int64_t i) const;
  // Reads record i into rec, reusing its buffer.
  base::Outcome ReadInto(int64_t i, Record& rec) const;
  // Calls fn(i, record) for each live record in file order; stops at the
  // first error of a read or of fn and returns it.
  base::Outcome Each(const std::function<base::Outcome(int64_t, const Record&)>& fn) const;

  // The first field named name ignoring letter case, or null.
  const dbf::Field* Field(std::string_view name) const;

  bool HasMemo() const { return (Version & 0x80) != 0; }
  // Usable records: the header's count, cut to the whole records the file
  // holds, or more where live or deleted records stand past the count
  // before the end marker (a writer that stopped before it counted them).
  int64_t RecordCount() const { return recCount_; }
  int RecordLength() const { return recLen_; }
  const std::string& Path() const { return path_; }
  // Why memo text of this table cannot be read, or none.
  std::optional<base::Error> MemoErr() const;

 private:
  friend base::Result<std::unique_ptr<Table>> OpenWith(const std::string& path, const FileSource& files);
  friend class Record;
  Table() = default;
  base::Outcome parse(const FileSource& files);
  void parseFields(const std::string& desc, size_t got);
  void fitRecords(uint32_t counted, int64_t fileSize);
  int64_t recordsFrom(int64_t first, int64_t whole) const;
  int flagAt(int64_t i) const;

  std::string path_;
  std::unique_ptr<platform::RandomAccessFile> r_;
  std::unique_ptr<dbf::Memo> memo_;
  int64_t recCount_ = 0;
  int recLen_ = 0;
  int64_t dataStart_ = 0;
};

// Opens the table file at path read-only and reads its header and
// descriptors; the memo file (when the header declares one) is looked for
// as path without its extension plus ".DBT", ".dbt", then any spelling of
// that name in the folder. Memo problems never fail Open (see MemoErr).
base::Result<std::unique_ptr<Table>> Open(const std::string& path);
base::Result<std::unique_ptr<Table>> OpenWith(const std::string& path, const FileSource& files);

}  // namespace dbf
