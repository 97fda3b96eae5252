/*
 * ReadEnvelope opens the ENV table through a file source, takes its first record and copies its
 * text fields, upper-casing the transaction type and the vendor. STATUS and the INCL_* flags count
 * only when they read as logicals, and each INCL_* flag is spread over every kind its group names.
 * combineDateTime merges the creation and transmission date and clock fields into UTC times.
 * Anomalies (several records, an unknown type, no INCL_* flag) become warnings, not failures.
 */
#include <fmt/format.h>

#include "base/gofmt.h"
#include "dbf/table.h"
#include "ems/envelope.h"
#include "base/text.h"

namespace ems {
namespace {

struct inclGroup {
  const char* field;
  std::vector<Kind> kinds;
};

// One flag covers several kinds: INCL_PROFL alone sets all six profile tables, and INCL_ADMIN sets
// both AD1 and AD2.
const inclGroup kInclGroups[] = {
    {"INCL_ADMIN", {"AD1", "AD2"}},
    {"INCL_VEH", {"VEH"}},
    {"INCL_EST", {"LIN"}},
    {"INCL_PROFL", {"PFH", "PFL", "PFP", "PFM", "PFT", "PFO"}},
    {"INCL_TOTAL", {"STL", "TTL"}},
    {"INCL_VENDR", {"VEN"}},
};

std::optional<bool> logical(const dbf::Record& r, const char* field) {
  auto v = r.Value(field);
  // A field the record lacks gives none; otherwise the answer is whatever Bool makes of the value.
  if (!v) return std::nullopt;
  return v->Bool();
}

// Reads one two-digit part of a clock time; none stops the reading.
std::optional<int> twoDigits(std::string_view s) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return std::nullopt;
  return (s[0] - '0') * 10 + (s[1] - '0');
}

}  // namespace

// A date field and an HHMM or HHMMSS time field as one time (UTC). An
// implausible clock time gives the date alone; no date gives the zero time.
Time combineDateTime(const dbf::Record& r, const char* dateField, const char* timeField) {
  auto v = r.Value(dateField);
  if (!v) return Time();
  auto d = v->Date();
  if (!d) return Time();
  Time t = Time::Date(d->Year(), d->Month(), d->Day(), 0, 0, 0, 0, base::Zone::UTC());
  std::string tm(base::TrimSpace(r.Text(timeField)));
  // Only four characters (HHMM) or six (HHMMSS) count as a clock time; any other length keeps
  // midnight.
  if (tm.size() != 4 && tm.size() != 6) return t;
  int parts[3] = {0, 0, 0};
  // A pair that is not two digits stops the loop and leaves it and later parts at zero: "12ab"
  // gives 12:00:00.
  for (size_t i = 0; i < tm.size() / 2; ++i) {
    auto n = twoDigits(std::string_view(tm).substr(i * 2, 2));
    if (!n) break;
    parts[i] = *n;
  }
  // An hour above 23, or a minute or second above 59, falls back to midnight: "2460" gives the
  // date alone.
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return t;
  return Time::Date(d->Year(), d->Month(), d->Day(), parts[0], parts[1], parts[2], 0, base::Zone::UTC());
}

base::Result<Envelope> ReadEnvelope(const std::string& path, platform::FileSystem& files) {
  return ReadEnvelope(path, dbf::FilesOf(files));
}

base::Result<Envelope> ReadEnvelope(const std::string& path, const dbf::FileSource& files) {
  auto table = dbf::OpenWith(path, files);
  if (!table) return base::Fail(base::Wrap(table.error(), "envelope " + path));
  // The guard closes the table on every return below, failures included; the result of the close
  // is dropped.
  struct closer {
    dbf::Table& t;
    ~closer() { (void)t.Close(); }
  } close{**table};
  const dbf::Table& t = **table;
  if (t.RecordCount() == 0) return base::Fail("envelope " + path + ": no records");
  auto rec = t.ReadRecord(0);
  if (!rec) return base::Fail(base::Wrap(rec.error(), "envelope " + path));
  const dbf::Record& r = *rec;

  Envelope e;
  e.TransactionType.Letter = base::ToUpper(r.Text("TRANS_TYPE"));
  e.EMSVersion = r.Text("EMS_VER");
  e.EstimateSystem = base::ToUpper(r.Text("EST_SYSTEM"));
  e.SoftwareVersion = r.Text("SW_VERSION");
  e.UniqueFileID = r.Text("UNQFILE_ID");
  e.RepairOrder = r.Text("RO_ID");
  e.EstimateFile = r.Text("ESTFILE_ID");
  e.SupplementNo = r.Text("SUPP_NO");
  e.CountryCode = r.Text("EST_CTRY");
  e.HostTransID = r.Text("H_TRANS_ID");
  e.HostCtrlNo = r.Text("H_CTRL_NO");
  e.PartnerField = r.Text("TOP_SECRET");
  // Records after the first are ignored, not rejected; the warning notes how many there were.
  if (t.RecordCount() > 1)
    e.Warnings.push_back(fmt::format("envelope holds {} records; using the first", t.RecordCount()));
  if (auto st = logical(r, "STATUS")) {
    e.HasStatus = true;
    e.Committed = *st;
  }
  e.Created = combineDateTime(r, "CREATE_DT", "CREATE_TM");
  e.Transmitted = combineDateTime(r, "TRANSMT_DT", "TRANSMT_TM");
  // Groups whose field is absent or not a logical are skipped. HasIncludes turns true as soon as
  // any group reads, so an envelope with only INCL_VEH=F still counts as having flags and gets no
  // matrix fallback.
  for (const auto& g : kInclGroups) {
    auto flag = logical(r, g.field);
    if (!flag) continue;
    e.HasIncludes = true;
    for (const Kind& k : g.kinds) e.Includes[k] = *flag;
  }
  if (!e.TransactionType.Known())
    e.Warnings.push_back("unrecognised transaction type " + base::Quote(e.TransactionType.Letter));
  if (!e.HasIncludes)
    e.Warnings.push_back("no INCL_* flags set; falling back to the EMS 2.6 Fig. 3 transaction/file matrix");
  return e;
}

}  // namespace ems
