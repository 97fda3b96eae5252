/*
 * Turns one scanned EMS set into a Transaction. Read opens the envelope and every table through
 * one Snapshot, so each file must still be the one the scan judged. readFile turns each table into
 * records keyed by upper-cased field names, and set warnings, table flaws and lost memo text
 * become issues. After a content hash the snapshot is verified, and any change met anywhere fails
 * the whole read. The other helpers look up records and values, order issues and print summaries.
 */
#include "ems/transaction.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/path.h"
#include "base/text.h"
#include "ems/snapshot.h"
#include "ems/title.h"

namespace ems {
namespace {

// Returned by Records for a kind the transaction lacks, so the reference stays valid after the
// call.
const std::vector<Record> kNoRecords;

// Some exporters spell the Japanese part description PART_DESCJ; the
// conversion reads it under the standard name too.
void applyAlias(const File& f, std::vector<std::string>& names) {
  // Only LIN tables get the alias, and a table that already has PART_DES_J keeps its own.
  if (f.Kind != "LIN") return;
  auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  if (has("PART_DESCJ") && !has("PART_DES_J")) names.push_back("PART_DES_J");
}

base::Result<File> readFile(const FileRef& ref, const dbf::Decoder& decoder, const dbf::FileSource& files) {
  auto opened = dbf::OpenWith(ref.Path, files);
  if (!opened) return base::Fail(opened.error());
  dbf::Table& t = **opened;
  // Closes the table on every return below, the failures included.
  struct closer {
    dbf::Table& t;
    ~closer() { (void)t.Close(); }
  } close{t};
  if (decoder) t.Decode = decoder;

  File f;
  f.Kind = ref.Kind;
  f.Path = ref.Path;
  f.Flaws = t.Flaws;
  // The fields read: the first of each name, letter case aside.
  std::vector<const dbf::Field*> read;
  // read[k] is the table's field behind f.Fields[k]; the two stay parallel, which the record loop
  // relies on.
  for (const auto& field : t.Fields) {
    dbf::Field named = field;
    named.Name = base::ToUpper(field.Name);
    if (std::any_of(f.Fields.begin(), f.Fields.end(), [&](const dbf::Field& g) { return g.Name == named.Name; }))
      continue;
    f.Fields.push_back(std::move(named));
    read.push_back(&field);
  }
  f.MemoErr = t.MemoErr();
  const bool memosReadable = !f.MemoErr.has_value();
  // The names once for the table, in order; slot[k] is where field k's
  // value goes, and the alias (if any) is the last name read.
  std::vector<std::string> order;
  for (const dbf::Field& field : f.Fields) order.push_back(field.Name);
  applyAlias(f, order);
  auto names = std::make_shared<FieldValues::Names>(order);
  std::sort(names->begin(), names->end());
  std::vector<size_t> slot;
  // With fields LINE_NO and ACT_PRICE, names sorts to ACT_PRICE, LINE_NO and slot is 1, 0; names
  // holds no duplicates, so lower_bound lands on each name exactly.
  for (const std::string& n : order)
    slot.push_back(static_cast<size_t>(std::lower_bound(names->begin(), names->end(), n) - names->begin()));
  // alias is true only when applyAlias appended PART_DES_J, which then takes the value of
  // PART_DESCJ.
  const bool alias = order.size() > f.Fields.size();
  const size_t aliasOf = alias ? slot[static_cast<size_t>(
                                     std::find(order.begin(), order.end(), "PART_DESCJ") - order.begin())]
                               : 0;
  f.Records.reserve(static_cast<size_t>(t.RecordCount()));
  // values is reused by every record; each slot is written again for each one, so nothing carries
  // over from the previous record.
  std::vector<Value> values(names->size());  // one record's, packed into it once read
  base::Outcome st = t.Each([&](int64_t i, const dbf::Record& rec) -> base::Outcome {
    Record r;
    r.Index = i;
    for (size_t k = 0; k < read.size(); ++k) {
      const dbf::Field& field = *read[k];
      const std::string& name = f.Fields[k].Name;
      if (field.Type != 'M') {
        values[slot[k]] = rec.Interface(field);
        continue;
      }
      Value memo;
      // Without readable memos every memo value stays none; a failing memo is noted with its
      // direct cause when it has one, and empty text also stays none.
      if (memosReadable) {
        auto text = rec.Memo(field);
        if (!text) {
          const base::Error* cause = text.error().Cause();
          f.UnreadMemos.push_back({i, name, (cause ? *cause : text.error()).Message()});
        } else if (!text->empty()) {
          memo = Value::OfMemo(*text);
        }
      }
      values[slot[k]] = std::move(memo);
    }
    if (alias) values[slot.back()] = values[aliasOf];
    r.Values = FieldValues(names, values);
    f.Records.push_back(std::move(r));
    return {};
  });
  if (!st) return base::Fail(base::Wrap(st.error(), ref.Path));
  return f;
}

// One warning per memo field whose text some records lost, naming them.
void noteUnreadMemos(Transaction& tx, const File& f) {
  for (const dbf::Field& field : f.Fields) {
    std::vector<const UnreadMemo*> lost;
    for (const UnreadMemo& u : f.UnreadMemos)
      if (u.Field == field.Name) lost.push_back(&u);
    if (lost.empty()) continue;
    std::string msg;
    if (lost.size() == 1) {
      msg = fmt::format("memo text of record {} cannot be read: {}", lost[0]->Index, lost[0]->Why);
    } else {
      std::string which;
      // At most eight record numbers are named: twelve lost records list the first eight and then
      // "...", and the message quotes the first record's reason.
      for (size_t k = 0; k < lost.size() && k < 8; ++k) which += (k ? " " : "") + std::to_string(lost[k]->Index);
      if (lost.size() > 8) which += " ...";
      msg = fmt::format("memo text of {} records cannot be read (records {}): {}", lost.size(), which, lost[0]->Why);
    }
    tx.addIssue(kWarn, f.Kind, field.Name, std::move(msg));
    tx.Issues.back().Memo = true;
  }
}

}  // namespace

int64_t parseSupplement(std::string_view s) {
  std::string t(base::TrimSpace(s));
  // Empty or blank text gives -1, as do a non-digit character and a number beyond int64.
  if (t.empty()) return -1;
  std::string_view v = t;
  while (!v.empty() && v.front() == '0') v.remove_prefix(1);
  if (v.empty()) return 0;
  bool neg = false;
  if (v.front() == '+' || v.front() == '-') {
    neg = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return -1;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
    if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n)) return -1;
  }
  return neg ? -n : n;
}

std::vector<Issue> SortedIssues(std::vector<Issue> issues) {
  // Errors come first, then warnings, then any other severity; the stable sort keeps issues of one
  // severity in the order they were added.
  auto rank = [](const Severity& s) { return s == kError ? 0 : s == kWarn ? 1 : 2; };
  std::stable_sort(issues.begin(), issues.end(),
                   [&](const Issue& a, const Issue& b) { return rank(a.Severity) < rank(b.Severity); });
  return issues;
}

std::string Issue::String() const {
  std::string place = Kind;
  if (!Field.empty()) place += "." + Field;
  // With kind LIN and field PART_NUM the line reads "[SEV] LIN.PART_NUM: MESSAGE"; with neither,
  // only the severity and the message.
  if (Kind.empty() && Field.empty()) return "[" + Severity + "] " + Message;
  return "[" + Severity + "] " + place + ": " + Message;
}

void Transaction::addIssue(std::string_view severity, std::string kind, std::string field, std::string message) {
  Issues.push_back(Issue{std::string(severity), std::move(kind), std::move(field), std::move(message)});
}

bool Transaction::HasErrors() const {
  for (const auto& i : Issues)
    if (i.Severity == kError) return true;
  return false;
}

const std::vector<Record>& Transaction::Records(std::string_view kind) const {
  auto it = Files.find(std::string(kind));
  return it == Files.end() ? kNoRecords : it->second.Records;
}

const ems::Record* Transaction::Record(std::string_view kind, size_t i) const {
  const auto& recs = Records(kind);
  return i < recs.size() ? &recs[i] : nullptr;
}

std::optional<Value> Transaction::Get(std::string_view kind, std::string_view field) const {
  // Only the kind's first record is looked at; none when the kind has no records.
  const ems::Record* r = Record(kind, 0);
  if (!r) return std::nullopt;
  return r->Values.get(field);
}

std::string Transaction::GetString(std::string_view kind, std::string_view field) const {
  std::optional<Value> v = Get(kind, field);
  // Absent and none values give an empty string; text comes back as stored, other values through
  // their String form.
  if (!v || v->IsNone()) return "";
  if (v->IsText()) return std::string(v->AsText());
  return v->String();
}

std::string Transaction::Describe() const {
  // Supplement 3 prints as supp3; 0 and the -1 of unreadable text both print as orig.
  std::string pass = Supplement > 0 ? fmt::format("supp{}", Supplement) : "orig";
  return fmt::format("{} {} {} vendor={} lines={:<3} files={:<3} {}", base::PadRight(Stem, 10), base::PadRight(Type.Name(), 20),
                     base::PadRight(pass, 6), base::PadRight(Vendor, 2), Records("LIN").size(), Files.size(),
                     ContentHash.substr(0, 12));
}

std::string Transaction::Vehicle() const {
  // Empty parts are skipped: year "98", make "FORD" and model "f-150" give "1998 Ford F-150"; no
  // VEH record gives an empty string.
  if (Records("VEH").empty()) return "";
  std::string year = modelYear(base::TrimSpace(GetString("VEH", "V_MODEL_YR")));
  std::string make = Title(GetString("VEH", "V_MAKEDESC"));
  std::string model = Title(GetString("VEH", "V_MODEL"));
  std::string out;
  for (const std::string* part : {&year, &make, &model}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ' ';
    out += *part;
  }
  return out;
}

// A read that a changed file broke fails as the change itself ("NAME:
// changed since the scan"), whichever reading met it.
base::Error readFailure(const base::Error& e, const std::string& stem) {
  const base::Error* at = &e;
  // Walks down the chain to the innermost error that still wraps another, dropping what the
  // readers in between added, so the message names the changed file.
  if (e.Is(ErrChanged))
    while (at->Cause() && at->Cause()->Cause()) at = at->Cause();
  return base::Wrap(*at, "transaction " + stem);
}

base::Result<Transaction> Read(const Set& set, bool requireReady, const dbf::Decoder& decoder,
                               platform::FileSystem& files) {
  // With requireReady false a set in any state is read, as long as it has an envelope and an ENV
  // file.
  if (requireReady && !set.Ready())
    return base::Fail("transaction " + set.Stem + " is " + set.State + ", not ready: " + base::FormatList(set.Reasons));
  if (!set.Envelope) return base::Fail("transaction " + set.Stem + " has no envelope");
  const FileRef* envFile = set.File("ENV");
  if (!envFile) return base::Fail("transaction " + set.Stem + " has no envelope");

  Snapshot snap(set, files);
  const dbf::FileSource source = snap.Source();
  Transaction tx;
  tx.ReadAt = systemNow();
  tx.Stem = set.Stem;
  tx.Dir = set.Dir;
  // The identity comes from the envelope as it reads now, which must be the
  // one the scan judged: a later supplement written over the set shows here
  // first, as its envelope carries the supplement number.
  auto envelope = ReadEnvelope(envFile->Path, source);
  if (!envelope) return base::Fail(readFailure(envelope.error(), set.Stem));
  // The envelope is compared with the one the scan read; a difference fails as a change to the ENV
  // file.
  if (*envelope != *set.Envelope) return base::Fail(readFailure(base::Wrap(ErrChanged, base::filepath::Base(envFile->Path)), set.Stem));
  tx.Envelope = std::move(*envelope);
  const Envelope& e = tx.Envelope;
  tx.UniqueFileID = e.UniqueFileID;
  tx.RepairOrder = e.RepairOrder;
  tx.EstimateFile = e.EstimateFile;
  tx.Vendor = e.EstimateSystem;
  tx.Type = e.TransactionType;
  tx.Created = e.Created;
  tx.Supplement = parseSupplement(e.SupplementNo);

  for (const auto& w : set.Warnings) tx.addIssue(kWarn, "", "", w);
  for (const auto& ref : set.Files) {
    // Memo files are not read as tables; their text comes in through the memo fields of the
    // tables.
    if (ref.Kind == kMemoKind) continue;
    // Two tables of one kind cannot both be the estimate's: the first in
    // path order is read, and the set carries an error naming both (the
    // scanner holds such a set; only a forced read gets here).
    if (auto first = tx.Files.find(ref.Kind); first != tx.Files.end()) {
      tx.addIssue(kError, ref.Kind, "",
                  fmt::format("{} is a second {} table beside {}; only {} is read", base::filepath::Base(ref.Path),
                              ref.Kind, base::filepath::Base(first->second.Path),
                              base::filepath::Base(first->second.Path)));
      continue;
    }
    auto f = readFile(ref, decoder, source);
    if (!f) return base::Fail(readFailure(f.error(), set.Stem));
    // Flaws that lost data become errors and others warnings; the field is upper-cased to match
    // the names in f.Fields.
    for (const dbf::Flaw& flaw : f->Flaws)
      tx.addIssue(flaw.Loss ? kError : kWarn, ref.Kind, base::ToUpper(flaw.Field),
                  base::filepath::Base(ref.Path) + ": " + flaw.Message);
    if (f->MemoErr) tx.addIssue(kWarn, ref.Kind, "", "memo text unavailable: " + f->MemoErr->Message());
    noteUnreadMemos(tx, *f);
    tx.Files.emplace(ref.Kind, std::move(*f));
  }
  // The hash is taken through the snapshot and before Verify, so its opens are checked too;
  // ContentHash is set only once Verify has passed.
  auto hash = contentHash(set.Files, snap);
  if (!hash) return base::Fail(readFailure(hash.error(), set.Stem));
  if (auto st = snap.Verify(); !st) return base::Fail(readFailure(st.error(), set.Stem));
  tx.ContentHash = std::move(*hash);
  tx.check();
  return tx;
}

}  // namespace ems
