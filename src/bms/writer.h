// The document writer: turns one EMS transaction into one BMS
// VehicleDamageEstimateAddRq document, group by group from the estimate
// mapping, repeating the line, rate and tax tier groups once per record.
// Write never fails: every problem in the data becomes a note and the
// document goes on. A Writer is fixed at construction and shared freely.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/gotime.h"
#include "bms/mapping.h"
#include "bms/node.h"
#include "bms/note.h"
#include "dbf/typed_value.h"
#include "ems/transaction.h"

namespace bms {

struct Options {
  std::string BMSVersion;           // declared BMS version; "6.9.0" when empty
  std::string PartnerKey;           // none when empty
  std::string ServiceProviderName;  // none when empty
  std::string RqUID;                // fixed request identifier; derived when empty
  std::string FacilityID;           // the facility this PC is registered to
};

struct Document {
  std::string Message;
  Node Root;
  const ems::Transaction* Source = nullptr;  // the caller's; not owned
  std::string RqUID;
  int Mapped = 0;     // values from EMS or the registration
  int Constant = 0;   // values from the mapping's constants or notes
  int Generated = 0;  // values the writer made itself
  int Skipped = 0;    // group applications that gave no value
  NoteList Notes;
  base::Time Written;  // when Write began, local time
};

class Writer {
 public:
  // REQUIRES: clock outlives the writer.
  Writer(Mapping mapping, Options options, base::Clock& clock);

  // Always a document; the error is never set.
  base::Result<Document> Write(const ems::Transaction& tx) const;

  const Mapping& mapping() const { return mapping_; }
  const Options& options() const { return options_; }

 private:
  struct Resolved {
    std::string value;
    std::string source;  // "generated", "ems", "registration", "constant" or empty
  };
  // Stores the group's value at path at below target; true when the value
  // came from EMS (or the registration).
  bool apply(Document& doc, Node& target, const std::vector<std::string>& at, const Group& g,
             const ems::Transaction& tx, size_t index) const;
  Resolved resolveGroup(Document& doc, const Group& g, const ems::Transaction& tx, size_t index) const;
  Resolved resolve(Document& doc, const ems::Transaction& tx, size_t index, const Rule& r) const;
  bool generated(const Document& doc, const ems::Transaction& tx, std::string_view path, std::string* value,
                 std::string* reason) const;
  void checkRequired(Document& doc) const;
  // One note per table naming the fields that hold data no step of the
  // conversion reads.
  std::vector<Note> uncarried(const ems::Transaction& tx) const;
  // One note per field whose values include one that is not what the
  // field declares (a number or a date); no element gets such a value.
  std::vector<Note> malformed(const ems::Transaction& tx) const;
  // One note per memo field whose text some records lost, and one per table
  // whose memo file could not be read: the document lacks that text.
  std::vector<Note> unreadMemos(const ems::Transaction& tx) const;
  // The element path of the mapping row that reads kind.field, else "/".
  std::string pathOf(std::string_view kind, std::string_view field) const;

  Mapping mapping_;
  Options options_;
  base::Clock* clock_;
  std::set<std::pair<std::string, std::string>> read_;  // kind and field of every sourced row
  bool totals_ = false;                                  // some row places repair totals
  std::map<std::string, std::string, std::less<>> fieldOf_;  // path -> KIND.FIELD of its first sourced row
};

// A writer over the embedded mapping; fails only when the mapping does not
// parse. NewWriter uses empty options.
base::Result<Writer> NewWriterWithOptions(Options options, base::Clock& clock = base::RealClock());
base::Result<Writer> NewWriter(base::Clock& clock = base::RealClock());

// The typed value of the row's field in record index of the row's kind;
// none when the kind, the record or the field is absent.
dbf::TypedValue rawValue(const ems::Transaction& tx, const Rule& r, size_t index);
// The supplement the envelope names, in decimal: SUPP_NO as a whole number,
// or written as a line marker ("S02" is 2, as the lines' own markers are
// read); empty when it names none.
std::string envelopeSupplement(const ems::Transaction& tx);
// The content hash, else "STEM|TYPE NAME|SUPPLEMENT|VENDOR".
std::string rqUIDSeed(const ems::Transaction& tx);
// A version 4 layout UUID from SHA-256 of "ostrel/RqUID", a zero byte and
// the seed, so the same export always gets the same identifier.
std::string DeriveUUID(std::string_view seed);

}  // namespace bms
