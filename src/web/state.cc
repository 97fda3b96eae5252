/*
 * Holds the panel's per-stem views of the watched folder and folds scans, reads and conversions
 * into them under one read-write lock. Update rebuilds the whole map from each scan, carrying over
 * a stem's conversion and, while its state is unchanged, its hash, line count and findings.
 * SetRead and SetConverted attach later results only when the generation they carry equals
 * redactGen_. DropConverted moves that generation on, so a value read from RedactGeneration before
 * the switch is refused after it. Snapshot hands out copies stripped of document bodies, which
 * leave only through Download.
 */
#include "web/state.h"

#include <mutex>
#include <set>

namespace web {

namespace {

// Returned by SetConverted when the generation passed in no longer matches, because DropConverted
// ran while the conversion was in progress.
const std::string kPrivacyChanged =
    "the privacy setting changed while this estimate was being prepared, so the result was discarded rather than "
    "kept under the old setting; convert it again";
// Returned by SetConverted when the stem has no view, for example because a later Update no longer
// listed its set.
const std::string kGone =
    "this estimate is no longer in the export folder; it may have been removed or replaced by the estimating system, "
    "so there is nothing to convert";

// Empty, "0" and "00" all mean the first pass, so "00" gives "original" while "02" gives
// "supplement 02", keeping the number as written.
std::string passOf(const std::string& supplement) {
  if (supplement.empty() || supplement == "0" || supplement == "00") return "original";
  return "supplement " + supplement;
}

// The table kinds a set has of those it should have, so that the count is
// set against like: memo files belong to their tables, and an extra kind
// is no part of what the envelope asks for.
int tableCount(const ems::Set& s) {
  // A set is used here so that several files of one kind count once.
  std::set<std::string> kinds;
  for (const ems::FileRef& f : s.Files)
    if (f.Kind != ems::kMemoKind) kinds.insert(std::string(f.Kind));
  // Erasing happens after insertion, so an extra kind never counts even when it appears among the
  // files.
  for (const auto& k : s.Extra) kinds.erase(std::string(k));
  return static_cast<int>(kinds.size());
}

// Rounds to whole seconds before formatting, so uptime and scan age never show fractions.
std::string since(base::Duration d) { return base::FormatDuration(base::RoundDuration(d, std::chrono::seconds(1))); }

}  // namespace

std::string vendorLabel(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"A", "Audatex"}, {"C", "CCC"}, {"D", "Drive-Logic"}, {"E", "Comp-Est"}, {"M", "Mitchell"}, {"Z", "Ensera"},
  };
  // An exact, case-sensitive match on the code: "C" gives its name, while "c" or "CC" are returned
  // as they are.
  for (const auto& [letter, name] : kNames)
    if (code == letter) return std::string(name);
  return std::string(code);
}

void Finding::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.Field("severity", Severity);
  w.Field("where", Where);
  w.Field("message", Message);
  w.EndObject();
}

void Output::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.Field("name", Name);
  w.Field("mapped", Mapped);
  w.Field("constant", Constant);
  w.Field("generated", Generated);
  w.Field("skipped", Skipped);
  w.Field("elements", Elements);
  w.Field("warnings", Warnings);
  w.Field("at", At);
  w.EndObject();
}

// Shared with JobView, which writes these fields flat beside its stem instead of as a nested
// object.
void Delivery::writeFields(base::JsonWriter& w) const {
  w.Field("state", State);
  w.Field("label", Label);
  w.FieldWhenNotEmpty("attempts", Attempts);
  w.FieldWhenNotEmpty("error", Error);
  w.FieldWhenNotEmpty("retry", Retry);
  w.FieldWhenNotEmpty("vehicle", Vehicle);
  w.Field("at", At);
}

void Delivery::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  writeFields(w);
  w.EndObject();
}

void JobView::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.Field("stem", Stem);
  Delivery.writeFields(w);
  w.EndObject();
}

void TxnView::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.Field("stem", Stem);
  w.Field("state", State);
  w.Field("ready", Ready);
  w.Field("type", Type);
  w.Field("vendor", Vendor);
  w.Field("pass", Pass);
  w.Field("repairOrder", RepairOrder);
  w.Field("files", Files);
  w.Field("tables", Tables);
  w.Field("lines", Lines);
  w.FieldWhenNotEmpty("missing", Missing);
  w.FieldWhenNotEmpty("reasons", Reasons);
  w.FieldWhenNotEmpty("findings", Findings);
  w.FieldWhenNotEmpty("hash", Hash);
  w.FieldWhenSet("converted", Converted);
  w.FieldWhenSet("delivery", Delivery);
  w.Field("updated", Updated);
  w.EndObject();
}

void Snapshot::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.FieldWhenNotEmpty("arriving", Arriving);
  // Written as an object keyed by stem; with no resends the key is left out entirely.
  if (!Resends.empty()) {
    w.Key("resends").BeginObject();
    for (const auto& [stem, r] : Resends) {
      w.Key(stem).BeginObject();
      w.Field("result", r.Result);
      w.Field("at", r.At);
      w.FieldWhenNotEmpty("ids", r.IDs);
      w.EndObject();
    }
    w.EndObject();
  }
  w.FieldWhenNotEmpty("signIn", SignIn);
  w.FieldWhenNotEmpty("waiting", Waiting);
  w.FieldWhenNotEmpty("canResend", CanResend);
  w.Field("dir", Dir);
  w.FieldWhenNotEmpty("chosenDir", ChosenDir);
  w.Field("watching", Watching);
  w.FieldWhenNotEmpty("note", Note);
  w.Field("version", Version);
  w.Field("uptime", Uptime);
  w.Field("lastScan", LastScan);
  w.FieldWhenNotEmpty("scanError", ScanError);
  w.FieldWhenNotEmpty("uploadTo", UploadTo);
  w.Field("redacted", Redacted);
  w.Field("total", Total);
  w.Field("ready", Ready);
  w.Field("txns", Txns);
  w.FieldWhenNotEmpty("service", Service);
  w.FieldWhenNotEmpty("worker", Worker);
  w.FieldWhenNotEmpty("jobs", Jobs);
  w.FieldWhenNotEmpty("jobsLeftOut", JobsLeftOut);
  w.Field("delivered", Delivered);
  w.Field("deliveredToday", DeliveredToday);
  w.Field("pending", Pending);
  w.Field("held", Held);
  w.FieldWhenNotEmpty("failed", Failed);
  w.FieldWhenNotEmpty("errorFindings", ErrorFindings);
  w.EndObject();
}

// startedAt_ is read from the clock once here; Snapshot's Uptime is measured from it.
State::State(std::string folder, std::string version, std::string uploadTo, base::Clock& clock)
    : version_(std::move(version)),
      startedAt_(base::Now(clock)),
      dir_(std::move(folder)),
      uploadTo_(std::move(uploadTo)),
      clock_(clock) {}

std::unique_ptr<State> NewState(std::string folder, std::string version, std::string uploadTo, base::Clock& clock) {
  return std::make_unique<State>(std::move(folder), std::move(version), std::move(uploadTo), clock);
}

void State::SetDir(const std::string& folder, bool watching) {
  std::unique_lock lock(mu_);
  // Setting the same folder again only changes the watching flag and keeps every view and the scan
  // time.
  if (folder != dir_) {
    txns_.clear();
    lastScan_ = base::Time();
    scanErr_.clear();
  }
  dir_ = folder;
  watching_ = watching;
}

void State::SetWatching(bool on) {
  std::unique_lock lock(mu_);
  watching_ = on;
}

void State::SetNote(const std::string& note) {
  std::unique_lock lock(mu_);
  note_ = note;
}

void State::SetRedacted(bool on) {
  std::unique_lock lock(mu_);
  redacted_ = on;
}

std::string State::Dir() const {
  std::shared_lock lock(mu_);
  return dir_;
}

void State::Update(const std::vector<ems::Set>& sets, const std::optional<base::Error>& err) {
  // The time is read before the lock is taken, and the same value stamps lastScan_ and every
  // view's Updated.
  const base::Time t = now();
  std::unique_lock lock(mu_);
  lastScan_ = t;
  scanErr_.clear();
  // On a scan error the views stay untouched, but lastScan_ still moves on and the error is shown
  // until the next scan clears it.
  if (err) {
    scanErr_ = err->Message();
    return;
  }
  // Built fresh, so a stem missing from this scan loses its view, its findings and its conversion
  // when next replaces txns_.
  std::map<std::string, TxnView> next;
  for (const ems::Set& s : sets) {
    TxnView v;
    v.Stem = s.Stem;
    v.State = s.State;
    v.Ready = s.Ready();
    v.Files = static_cast<int>(s.Files.size());
    v.Tables = tableCount(s);
    v.Reasons = s.Reasons;
    v.Missing.assign(s.Missing.begin(), s.Missing.end());
    v.Updated = t;
    if (s.Envelope) {
      v.Type = s.Envelope->TransactionType.Name();
      v.Vendor = vendorLabel(s.Envelope->EstimateSystem);
      v.RepairOrder = s.Envelope->RepairOrder;
      v.Pass = passOf(s.Envelope->SupplementNo);
    }
    if (auto old = txns_.find(s.Stem); old != txns_.end()) {
      // A conversion outlives changes of state; what the last read found
      // holds only while the set is still in the state it was read in.
      v.Converted = std::move(old->second.Converted);
      // An empty Hash means no read has landed yet; a state change means the old read no longer
      // describes the files.
      if (!old->second.Hash.empty() && old->second.State == v.State) {
        v.Hash = std::move(old->second.Hash);
        v.Lines = old->second.Lines;
        v.Findings = std::move(old->second.Findings);
      }
    }
    next[s.Stem] = std::move(v);
  }
  txns_ = std::move(next);
}

ReadFindings FindingsOf(const ems::Transaction& tx, const ems::Redactor* r, uint64_t generation) {
  // Lines counts the "LIN" records of the whole transaction; Hash identifies the content the
  // findings belong to.
  ReadFindings read{.Stem = tx.Stem,
                    .Hash = tx.ContentHash,
                    .Lines = static_cast<int>(tx.Records("LIN").size()),
                    .Generation = generation};
  for (const ems::Issue& is : tx.Issues) {
    if (is.Severity == ems::kInfo) continue;
    std::string where = is.Kind;
    // An issue of kind K with field F is shown at "K.F"; without a field, at "K" alone.
    if (!is.Field.empty()) where += "." + is.Field;
    read.Findings.push_back({is.Severity, std::move(where), ems::IssueMessage(r, is)});
  }
  return read;
}

void State::SetRead(const ReadFindings& read) {
  std::unique_lock lock(mu_);
  // Findings masked under an older generation are dropped, so text masked under the previous
  // setting never reaches a view.
  if (read.Generation != redactGen_) return;
  auto it = txns_.find(read.Stem);
  if (it == txns_.end()) return;
  TxnView& v = it->second;
  // Replaces, not merges: the read's findings overwrite whatever the view showed before.
  v.Hash = read.Hash;
  v.Lines = read.Lines;
  v.Findings = read.Findings;
}

uint64_t State::RedactGeneration() const {
  std::shared_lock lock(mu_);
  return redactGen_;
}

base::Outcome State::SetConverted(const std::string& stem, bms::Converted converted, uint64_t generation) {
  std::unique_lock lock(mu_);
  if (generation != redactGen_) return base::Fail(kPrivacyChanged);
  auto it = txns_.find(stem);
  if (it == txns_.end()) return base::Fail(kGone);
  TxnView& v = it->second;
  const bms::Document& doc = converted.doc;
  int warnings = 0;
  // Notes of severity "warn" or "error" are appended to the view's findings and counted; any other
  // note is skipped.
  for (const bms::Note& n : doc.Notes) {
    if (n.Severity != "warn" && n.Severity != "error") continue;
    v.Findings.push_back({std::string(n.Severity.Word()), n.XPath, n.Message});
    warnings++;
  }
  Output out;
  out.Name = std::move(converted.name);
  out.Mapped = doc.Mapped;
  out.Constant = doc.Constant;
  out.Generated = doc.Generated;
  out.Skipped = doc.Skipped;
  out.Elements = doc.Root.Count();
  out.Warnings = warnings;
  out.At = doc.Written;
  // The bodies go behind shared pointers so Download and the bundle can hand them out without
  // copying.
  out.xml = std::make_shared<const std::string>(std::move(converted.xml));
  out.html = std::make_shared<const std::string>(std::move(converted.page));
  out.generation = generation;
  v.Converted = std::move(out);
  return {};
}

void State::DropConverted() {
  std::unique_lock lock(mu_);
  // Bumped first, under the same lock, so any SetRead or SetConverted still carrying the old value
  // is refused afterwards.
  redactGen_++;
  for (auto& [stem, v] : txns_) {
    v.Converted.reset();
    v.Findings.clear();
  }
}

std::optional<Download> State::Download(const std::string& stem, const std::string& kind) const {
  std::shared_lock lock(mu_);
  auto it = txns_.find(stem);
  // No view, no conversion, or an unknown kind each give nullopt rather than an error.
  if (it == txns_.end() || !it->second.Converted) return std::nullopt;
  const Output& out = *it->second.Converted;
  if (kind == "xml") return web::Download{out.xml, out.Name + ".xml", "application/xml"};
  if (kind == "html") return web::Download{out.html, out.Name + ".html", "text/html; charset=utf-8"};
  return std::nullopt;
}

Snapshot State::Snapshot() const {
  // Taken outside the lock, like Update, so uptime and scan age are measured from one moment.
  const base::Time t = now();
  std::shared_lock lock(mu_);
  web::Snapshot s;
  s.Dir = dir_;
  s.Watching = watching_;
  s.Note = note_;
  s.Version = version_;
  s.UploadTo = uploadTo_;
  s.Redacted = redacted_;
  s.ScanError = scanErr_;
  s.Uptime = since(t.Sub(startedAt_));
  // Three cases: not watching gives "stopped", watching with no scan yet gives "not yet",
  // otherwise the rounded age followed by " ago".
  if (!watching_)
    s.LastScan = "stopped";
  else if (lastScan_.IsZero())
    s.LastScan = "not yet";
  else
    s.LastScan = since(t.Sub(lastScan_)) + " ago";
  s.Total = static_cast<int>(txns_.size());
  // Txns stays unset when there are no views, so the reply then has no list at all.
  if (!txns_.empty()) {
    s.Txns.emplace();
    s.Txns->reserve(txns_.size());
    // The map is ordered by stem in byte order already.
    for (const auto& [stem, v] : txns_) {
      // Each view is copied and the copy's xml and html pointers reset, so a snapshot never
      // carries document bodies.
      TxnView c = v;
      if (c.Converted) {
        c.Converted->xml.reset();
        c.Converted->html.reset();
      }
      if (c.Ready) s.Ready++;
      s.Txns->push_back(std::move(c));
    }
  }
  return s;
}

}  // namespace web
