// One EMS set read into memory: every table as typed records, the identity
// fields of its envelope, the content hash that names its exact bytes (the
// journal key of the estimate) and the integrity findings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dbf/field.h"
#include "dbf/table.h"
#include "dbf/typed_value.h"
#include "ems/envelope.h"
#include "ems/field_values.h"
#include "ems/kind.h"
#include "ems/set.h"
#include "ems/time.h"

namespace ems {

using Value = dbf::TypedValue;

// One live record of a table. Field names are upper-cased, so that a
// table that writes line_no is read as one that writes LINE_NO.
struct Record {
  int64_t Index = 0;                           // its number in the table, deleted records counted
  FieldValues Values;                          // every field by its upper-cased name; memo text as Memo values
};

// A memo field of one record whose text could not be read (its pointer is
// unreadable, or the memo file does not hold the memo whole): the record
// reads as if it had none, so the loss is kept here to be told.
struct UnreadMemo {
  int64_t Index = 0;  // the record's number in its table
  std::string Field;
  std::string Why;
};

// One table of a transaction.
struct File {
  ems::Kind Kind;
  std::string Path;
  // The table's fields, names upper-cased; of two fields of one name only
  // the first, which is the one read (the table's Flaws say so).
  std::vector<dbf::Field> Fields;
  std::vector<dbf::Flaw> Flaws;
  std::vector<Record> Records;  // live records in file order
  std::optional<base::Error> MemoErr;
  std::vector<UnreadMemo> UnreadMemos;  // in record order; empty while MemoErr is set
};

using Severity = std::string;
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kWarn = "warn";
inline constexpr std::string_view kInfo = "info";

// One integrity finding.
struct Issue {
  ems::Severity Severity;
  ems::Kind Kind;     // may be empty
  std::string Field;  // may be empty
  std::string Message;
  // Field is a memo column (dBase type M), so whatever the message quotes
  // of it (a pointer's bytes) is its memo content.
  bool Memo = false;

  // "[SEV] KIND.FIELD: MESSAGE", "[SEV] KIND: MESSAGE" or "[SEV] MESSAGE".
  std::string String() const;
};

// The findings ordered error, warn, info; the order within a severity kept.
std::vector<Issue> SortedIssues(std::vector<Issue> issues);

struct Transaction {
  std::string Stem;
  std::string Dir;
  ems::Envelope Envelope;
  std::map<ems::Kind, File> Files;
  std::string UniqueFileID;
  std::string RepairOrder;
  std::string EstimateFile;
  int64_t Supplement = -1;  // -1 when empty or unreadable
  std::string Vendor;
  TransactionType Type;
  Time Created;  // the zero time when unknown
  std::string ContentHash;  // 64 lower-case hexadecimal characters
  std::vector<Issue> Issues;
  Time ReadAt;

  bool HasErrors() const;
  // The records of that kind's table; empty when the kind was not read.
  const std::vector<ems::Record>& Records(std::string_view kind) const;
  // Record i of that kind, or null.
  const ems::Record* Record(std::string_view kind, size_t i) const;
  // The field's value in the first record of that kind, or nothing.
  std::optional<Value> Get(std::string_view kind, std::string_view field) const;
  // That value in its ordinary text form; empty when absent.
  std::string GetString(std::string_view kind, std::string_view field) const;
  // The one-line summary the read command prints.
  std::string Describe() const;
  // Year, make and model in one line; empty without a vehicle record.
  std::string Vehicle() const;

  void addIssue(std::string_view severity, std::string kind, std::string field, std::string message);
  void check();
};

// Reads a set as one snapshot of the files its scan saw (ems/snapshot.h):
// the envelope, every table and the content hash come from those bytes.
// With requireReady a set that is not ready fails with "transaction STEM is
// STATE, not ready: [REASONS]"; a set without envelope fails with
// "transaction STEM has no envelope"; a file that is no longer as the scan
// saw it, or changes while it is read, or an envelope that reads otherwise
// than at the scan, fails with "transaction STEM: NAME: changed since the
// scan" (ErrChanged); a table that cannot be read or a file that cannot be
// hashed fails the whole read ("transaction STEM: CAUSE"). decoder replaces
// the tables' text decoder when given.
base::Result<Transaction> Read(const Set& set, bool requireReady, const dbf::Decoder& decoder = nullptr,
                               platform::FileSystem& files = platform::RealFileSystem());

// The supplement number: -1 for empty or unreadable text.
int64_t parseSupplement(std::string_view s);

class Snapshot;
// The content hash of a set's files, read through snap (see the .cc for the
// exact feed).
base::Result<std::string> contentHash(const std::vector<FileRef>& files, Snapshot& snap);

}  // namespace ems
