#include "bms/writer.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/gofmt.h"
#include "base/text.h"
#include "bms/conform.h"
#include "bms/field_text.h"
#include "bms/fills.h"
#include "bms/line_types.h"
#include "bms/profile_rates.h"
#include "bms/rules.h"
#include "bms/schema_order.h"
#include "bms/format.h"
#include "bms/time.h"
#include "crypto/crypto.h"

namespace bms {

namespace {

constexpr std::string_view kDefaultBMSVersion = "6.9.0";
constexpr std::string_view kFacilityPath = "/AdminInfo/RepairFacility/Party/OrgInfo/IDInfo/IDNum";

// The kinds whose groups repeat once per record, with their block paths.
// Every record gets a block of its own, so a record whose first field is
// blank never adds its values to the block of the record before it.
const std::map<std::string, std::string, std::less<>>& perRecordBlocks() {
  static const std::map<std::string, std::string, std::less<>> blocks = {
      {"LIN", "/DamageLineInfo"},        {"PFL", "/ProfileInfo/RateInfo"}, {"PFM", "/ProfileInfo/RateInfo"},
      {"PFP", "/ProfileInfo/RateInfo"}, {"VEN", "/AdminInfo/Supplier"},
  };
  return blocks;
}

bool inBlock(const Group& g, std::string_view kind) {
  auto it = perRecordBlocks().find(kind);
  return it != perRecordBlocks().end() && g.XPath.starts_with(it->second + "/");
}

bool hasSource(const Group& g) {
  for (const Rule& r : g.Rules)
    if (r.HasSource) return true;
  return false;
}

// The per-record kind a group belongs to, or empty. A group without an EMS
// source inside the block of the group before it (a qualifier constant
// among a supplier's rows) belongs to that group's kind.
std::string perRecordKind(const Group& g, const std::string& before) {
  std::string kind = g.EMSFile();
  if (inBlock(g, kind)) return kind;
  if (!hasSource(g) && inBlock(g, before)) return before;
  return "";
}

// The element at path below root, each missing step appended.
Node& ensure(Node& root, const std::vector<std::string>& path) {
  Node* cur = &root;
  for (const std::string& name : path) {
    Node* next = cur->lastChild(name);
    cur = next ? next : &cur->addChild(name);
  }
  return *cur;
}

// Whether a value says more than an absent one would: zero and false are
// what a receiver assumes for a missing element.
bool carriesData(const dbf::TypedValue& v) {
  using K = dbf::TypedValue::Kind;
  switch (v.kind()) {
    case K::None: return false;
    case K::Int: return v.AsInt() != 0;
    case K::Real: return v.AsReal() != 0;
    case K::Bool: return v.AsBool();
    case K::Time: return !FormatValue(v).empty();
    case K::Text:
    case K::Memo: return !base::TrimSpace(v.AsText()).empty();
  }
  return false;
}

std::vector<std::string> segmentsOf(std::string_view path) {
  Rule r;
  r.XPath = std::string(path);
  return r.Segments();
}

// The BMS date-time of a CCYYMMDD text at midnight on the shop's clock;
// empty for any other text.
std::string textDate(std::string_view text) {
  if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string_view::npos) return "";
  int y = std::stoi(std::string(text.substr(0, 4))), m = std::stoi(std::string(text.substr(4, 2))),
      d = std::stoi(std::string(text.substr(6, 2)));
  if (m < 1 || m > 12 || d < 1 || d > 31) return "";
  base::Time t = base::Time::Date(y, m, d, 0, 0, 0, 0, base::Zone::UTC());
  if (t.Day() != d) return "";  // 31 April and the like
  return FormatDateTime(emsWallClock(t));
}

// "line N: " for a value of a damage line record, else empty.
std::string lineOf(const ems::Transaction& tx, const Rule& r, size_t index) {
  if (r.EMSFile != "LIN") return "";
  const ems::Record* rec = tx.Record("LIN", index);
  std::string no = rec ? fieldText(tx, "LIN", *rec, "LINE_NO") : "";
  return no.empty() ? "" : "line " + no + ": ";
}

bool isFacilityCompanyID(const Rule& r) {
  return r.XPath == kFacilityPath && r.EMSFile == "AD2" && r.EMSField == "RF_CO_ID";
}

// Whether every step of path exists, texts aside.
bool exists(const Node& root, const std::vector<std::string>& path) {
  const Node* cur = &root;
  for (const std::string& name : path)
    if (!(cur = cur->lastChild(name))) return false;
  return true;
}

// A part line whose quantity does not read as a number has no extended
// price: the price EMS gives for one part is written as the unit price
// only, rather than taken for the line's PartPrice.
void unitPriceOnly(Document& doc, Node& line, const ems::Transaction& tx, const ems::Record& r) {
  auto qty = r.Values.find("PART_QTY");
  if (qty == r.Values.end() || notA(tx, "LIN", "PART_QTY", qty->second).empty()) return;
  Node* part = line.lastChild("PartInfo");
  Node* price = part ? part->lastChild("PartPrice") : nullptr;
  if (!price || part->lastChild("UnitPartPrice")) return;
  price->Name = "UnitPartPrice";
  doc.Notes.push_back({"warn", "/DamageLineInfo/PartInfo/PartPrice",
                       fmt::format("line {}: without a quantity the line's price is unknown; {} is its unit price only",
                                   fieldText(tx, "LIN", r, "LINE_NO"), price->Text)});
}

// XML cannot carry control characters (but tab and the line ends) nor
// bytes that are not UTF-8: such a character goes out as U+FFFD, and the
// note names the value with its field, so that a masked rendering masks it
// as it masks the value of every other note.
void replacementNotes(const Node& e, const std::string& path, const std::string& line, const FieldOf& fieldOf,
                    NoteList& notes) {
  for (const Node& c : e.Children) {
    std::string p = path + "/" + c.Name, at = line;
    if (c.Name == "DamageLineInfo")
      if (const Node* n = c.lastChild("LineNum"); n && !n->Text.empty()) at = "line " + n->Text + ": ";
    if (size_t n = uncarriedCharacters(c.Text)) {
      // A value is quoted only beside its field, which masking judges it
      // by; a value of no EMS field is named by its element alone.
      std::string field = fieldOf(p);
      std::string value = field.empty() ? "" : " " + base::Quote(c.Text) + " (" + field + ")";
      notes.push_back({"warn", p,
                       fmt::format("{}{}{} holds {} that XML cannot carry (a control character or a byte that is "
                                   "not UTF-8); {} written as U+FFFD",
                                   at, c.Name, value, n == 1 ? "a character" : fmt::format("{} characters", n),
                                   n == 1 ? "it is" : "each is")});
    }
    replacementNotes(c, p, at, fieldOf, notes);
  }
}

}  // namespace

Writer::Writer(Mapping mapping, Options options, base::Clock& clock)
    : mapping_(std::move(mapping)), options_(std::move(options)), clock_(&clock) {
  if (options_.BMSVersion.empty()) options_.BMSVersion = kDefaultBMSVersion;
  for (const Rule& r : mapping_.Rules) {
    if (r.HasSource) read_.insert({r.EMSFile, r.EMSField});
    if (r.HasSource) fieldOf_.emplace(r.XPath, r.EMSFile + "." + r.EMSField);
    totals_ = totals_ || r.XPath.starts_with("/RepairTotalsInfo/");
    for (const std::string& name : r.Segments()) KeepElementName(name);
  }
  // Every element a document may keep is named in the schema order.
  embeddedSchemaOrder();
  // The options memo gives each option its description as well as its code.
  if (auto it = fieldOf_.find("/VehicleInfo/VehicleDesc/VehicleOptions/Option/OptionCode"); it != fieldOf_.end())
    fieldOf_.emplace("/VehicleInfo/VehicleDesc/VehicleOptions/Option/OptionDesc", it->second);
}

base::Result<Writer> NewWriterWithOptions(Options options, base::Clock& clock) {
  auto m = EstimateMapping();
  if (!m) return base::Fail(m.error());
  return Writer(std::move(*m), std::move(options), clock);
}

base::Result<Writer> NewWriter(base::Clock& clock) { return NewWriterWithOptions(Options{}, clock); }

base::Result<Document> Writer::Write(const ems::Transaction& tx) const {
  Document doc;
  doc.RqUID = options_.RqUID.empty() ? DeriveUUID(rqUIDSeed(tx)) : options_.RqUID;
  doc.Written = base::Time::FromUnixNano(clock_->NowUnixNanos()).Local();
  doc.Message = mapping_.Message;
  doc.Root.Name = mapping_.Message;
  doc.Source = &tx;

  auto fieldOf = [this](std::string_view path) {
    auto it = fieldOf_.find(path);
    return it == fieldOf_.end() ? std::string() : it->second;
  };
  for (Note& n : malformed(tx)) doc.Notes.push_back(std::move(n));
  for (Note& n : unreadMemos(tx)) doc.Notes.push_back(std::move(n));
  std::map<std::string, std::vector<const Group*>> buckets;  // kinds in byte order
  std::vector<Group> groups = GroupRules(mapping_.Rules);
  std::string before;
  for (const Group& g : groups) {
    std::string kind = perRecordKind(g, before);
    before = kind;
    if (kind.empty()) {
      apply(doc, doc.Root, g.Segments(), g, tx, 0);
    } else {
      buckets[kind].push_back(&g);
    }
  }
  for (const auto& [kind, bucket] : buckets) {
    const std::vector<ems::Record>& records = tx.Records(kind);
    if (records.empty()) continue;
    const std::string& blockPath = perRecordBlocks().find(kind)->second;
    std::vector<std::string> at = segmentsOf(blockPath);
    size_t written = 0;
    // Each record's block is built in one list that keeps its room from
    // record to record, and keeps a copy of just its size: growing a new
    // list for every record left as many outgrown lists behind, and a heap
    // that searches its free blocks first-fit (Windows' under Wine) then
    // slows with every record.
    Nodes scratch;
    for (size_t k = 0; k < records.size(); k++) {
      Node block{at.back(), "", std::move(scratch)};
      bool data = false;
      for (const Group* g : bucket) {
        std::vector<std::string> path = g->Segments();
        data |= apply(doc, block, std::vector<std::string>(path.begin() + at.size(), path.end()), *g, tx, k);
      }
      size_t mapped = block.Children.size();
      rateDetails(block, tx, kind, records[k]);
      if (kind == "LIN") {
        unitPriceOnly(doc, block, tx, records[k]);
        for (Note& n : lineFills(block, tx, records[k], fieldOf)) doc.Notes.push_back(std::move(n));
      }
      // A record without any value gives no block, only the qualifiers the
      // mapping writes as constants, and the count says so.
      Nodes children = TakeExact(block.Children);
      scratch = std::move(block.Children);
      if (!data && children.size() == mapped) continue;
      block.Children = std::move(children);
      written++;
      ensure(doc.Root, std::vector<std::string>(at.begin(), at.end() - 1)).Children.push_back(std::move(block));
    }
    doc.Notes.push_back({"info", blockPath,
                         fmt::format("{} instance(s) from {} .{} record(s)", written, records.size(), kind)});
  }
  for (Note& n : claimFills(doc.Root)) doc.Notes.push_back(std::move(n));
  otherChargeRates(doc.Root, tx);
  for (Note& n : unusedTaxTypes(doc.Root, tx)) doc.Notes.push_back(std::move(n));
  for (Note& n : impactPoints(doc.Root, tx)) doc.Notes.push_back(std::move(n));
  for (Note& n : subtotals(doc.Root, tx)) doc.Notes.push_back(std::move(n));
  for (Note& n : lineTypes(doc.Root, fieldOf)) doc.Notes.push_back(std::move(n));
  for (Note& n : taxTotals(doc.Root)) doc.Notes.push_back(std::move(n));
  doc.Root.Prune();
  conform(doc.Root, fieldOf, doc.Notes);
  for (Note& n : grandTotals(doc.Root)) doc.Notes.push_back(std::move(n));
  replacementNotes(doc.Root, "", "", fieldOf, doc.Notes);
  // The totals block is the one the mapping promises that no record may
  // supply; its absence is said rather than left for the reader to find.
  if (totals_ && !doc.Root.lastChild("RepairTotalsInfo"))
    doc.Notes.push_back({"warn", "/RepairTotalsInfo",
                         "no STL subtotal or TTL total carries an amount, so the document has no repair totals"});
  for (Note& n : uncarried(tx)) doc.Notes.push_back(std::move(n));
  checkRequired(doc);
  return doc;
}

bool Writer::apply(Document& doc, Node& target, const std::vector<std::string>& at, const Group& g,
                   const ems::Transaction& tx, size_t index) const {
  Resolved r = resolveGroup(doc, g, tx, index);
  if (r.value.empty()) {
    doc.Skipped++;
    return false;
  }
  for (const std::string& name : g.Segments()) {
    if (!validName(name)) {
      doc.Notes.push_back(
          {"error", g.XPath, fmt::format("skipped: {} is not a legal XML element name", base::Quote(name))});
      return false;
    }
  }
  target.Set(at, std::move(r.value));
  if (r.source == "constant") {
    doc.Constant++;
  } else if (r.source == "generated") {
    doc.Generated++;
  } else {
    doc.Mapped++;
    return true;
  }
  return false;
}

bool Writer::generated(const Document& doc, const ems::Transaction& tx, std::string_view path, std::string* value,
                       std::string* reason) const {
  reason->clear();
  if (path == "/RqUID") {
    *value = doc.RqUID;
  } else if (path == "/PartnerKey") {
    *value = options_.PartnerKey;
  } else if (path == "/SvcProviderName") {
    *value = options_.ServiceProviderName;
  } else if (path == "/DocumentInfo/BMSVer") {
    *value = options_.BMSVersion;
    *reason = fmt::format("EMS_VER is the EMS export version, not a BMS version; the document declares BMS {}, "
                          "while its element order and codes follow real BMS 5.2.22 estimates and BMS 2.x schema "
                          "fragments",
                          options_.BMSVersion);
  } else if (path == "/DocumentInfo/DocumentStatus") {
    *value = !tx.Envelope.HasStatus ? "" : tx.Envelope.Committed ? "C" : "I";
    *reason = "EMS stores this as a boolean; BMS expects a Document Status code (C = Committed, I = In-Progress)";
  } else if (path == "/ApplicationInfo/ApplicationName") {
    // EMS names the estimating system only by its letter.
    *value = EstimatingSystemName(tx.GetString("ENV", "EST_SYSTEM"));
  } else if (path == "/DocumentInfo/DocumentVer/DocumentVerCode") {
    // Without a supplement number a supplement transaction is still one.
    std::string n = envelopeSupplement(tx);
    *value = n.empty() ? (tx.Type.Letter == "S" ? "SV" : "EM") : n == "0" ? "EM" : "SV";
  } else {
    return false;
  }
  return true;
}

Writer::Resolved Writer::resolveGroup(Document& doc, const Group& g, const ems::Transaction& tx, size_t index) const {
  std::string value, reason;
  if (generated(doc, tx, g.XPath, &value, &reason)) {
    if (!reason.empty() && !g.EMSFile().empty()) doc.Notes.push_back({"info", g.XPath, "not taken from EMS: " + reason});
    if (!value.empty()) return {value, "generated"};
    if (!reason.empty()) return {};
  }

  switch (g.Kind()) {
    case Combination::DateTime: {
      const Rule* date = g.dateRule();
      const Rule* time = g.timeRule();
      if (!date || !time || !date->HasSource) break;
      dbf::TypedValue d = rawValue(tx, *date, index);
      std::string clock = time->HasSource ? FormatValue(rawValue(tx, *time, index)) : "";
      if (d.kind() != dbf::TypedValue::Kind::Time) {
        // A clock reading alone is no date-time: the element gets nothing.
        if (!clock.empty())
          doc.Notes.push_back({"warn", g.XPath,
                               fmt::format("{}.{} {} could not be placed: {}.{} gives no date", time->EMSFile,
                                           time->EMSField, base::Quote(clock), date->EMSFile, date->EMSField)});
        return {};
      }
      base::Time merged = mergeDateTime(timeOfDate(d.AsTime()), clock);
      // A clock text that reads as no time of day leaves the day alone, and
      // the note says the time is not the estimate's.
      if (!clock.empty() && clockSeconds(clock) < 0)
        doc.Notes.push_back({"warn", g.XPath,
                             fmt::format("{}{}.{} {} is not a time of day; the element gives the day of {}.{} alone, at 00:00",
                                         lineOf(tx, *time, index), time->EMSFile, time->EMSField, base::Quote(clock),
                                         date->EMSFile, date->EMSField)});
      // Every EMS date and time, the transmission's too, is a reading of
      // the shop's wall clock: nothing in EMS says a time is UTC.
      return {FormatDateTime(emsWallClock(merged)), "ems"};
    }
    case Combination::Phone: {
      const Rule *number, *ext;
      if (!g.phoneRules(&number, &ext)) break;
      auto text = [&](const Rule* r) { return r->HasSource ? FormatValue(rawValue(tx, *r, index)) : std::string(); };
      std::string phone = CombinePhone(text(number), text(ext), tx.GetString("ENV", "EST_CTRY"));
      if (phone.empty()) return {};
      return {phone, "ems"};
    }
    default: break;
  }

  for (const Rule& r : g.Rules) {
    Resolved v = resolve(doc, tx, index, r);
    if (!v.value.empty()) return v;
  }
  return {};
}

Writer::Resolved Writer::resolve(Document& doc, const ems::Transaction& tx, size_t index, const Rule& r) const {
  if (!r.HasSource) {
    if (std::string c = r.ConstantValue(); !c.empty()) return {c, "constant"};
    if (std::string h = r.DescriptionHint(); !h.empty()) return {h, "constant"};
    return {};
  }
  dbf::TypedValue raw = rawValue(tx, r, index);
  // Write noted every such value once; no element gets it.
  if (!notA(tx, r.EMSFile, r.EMSField, raw).empty()) return {};
  std::string value = FormatDecimal(raw, declaredDecimals(tx, r.EMSFile, r.EMSField));
  // EMS keeps many yes/no flags as one character; BMS indicators are booleans.
  if (r.Field.ends_with("Ind")) value = FormatIndicator(value);
  // A supplement number written as a line marker ("S02") is its number.
  if (r.EMSFile == "ENV" && r.EMSField == "SUPP_NO" && tx.Supplement < 0)
    if (std::string n = envelopeSupplement(tx); !n.empty()) value = n;
  // Some exports keep a date as text, CCYYMMDD.
  if (r.Field.ends_with("DateTime") && raw.kind() == dbf::TypedValue::Kind::Text)
    if (std::string day = textDate(value); !day.empty()) value = day;
  // A typed element gets its value in its form or not at all, and the note
  // says which value went.
  if (std::string_view form = lexicalMismatch(r.Field, value); !form.empty()) {
    doc.Notes.push_back({"warn", r.XPath,
                         fmt::format("{}{}.{} holds {}, which is not {}; {} is left out", lineOf(tx, r, index),
                                     r.EMSFile, r.EMSField, base::Quote(value), form, r.Field)});
    return {};
  }
  if (value.empty()) {
    if (!options_.FacilityID.empty() && isFacilityCompanyID(r)) return {options_.FacilityID, "registration"};
    return {};
  }
  if (!options_.FacilityID.empty() && isFacilityCompanyID(r) && value != options_.FacilityID) {
    doc.Notes.push_back({"warn", r.XPath,
                         fmt::format("this estimate names facility {} but this PC is registered to {}; the backend "
                                     "will refuse it as a shop mismatch",
                                     base::Quote(value), options_.FacilityID)});
  }
  if (!r.CodeList.empty()) {
    Translation t = TranslateCode(r.CodeList, value);
    if (t.Found && t.Unconfirmed) {
      doc.Notes.push_back({"warn", r.XPath,
                           fmt::format("{}.{}: CIECA flags the {} mapping of {} as unconfirmed", r.EMSFile, r.EMSField,
                                       r.CodeList, base::Quote(value))});
    }
    if (t.Found) value = t.Code;
  }
  return {value, "ems"};
}

void Writer::checkRequired(Document& doc) const {
  std::set<std::string> handled;
  for (const Group& g : GroupRules(mapping_.Rules)) {
    if (!g.Required() || !handled.insert(g.XPath).second) continue;
    std::vector<std::string> path = g.Segments();
    std::string text;
    if (doc.Root.Get(path, &text)) continue;
    if (path.size() >= 2 && !exists(doc.Root, std::vector<std::string>(path.begin(), path.end() - 1))) continue;
    doc.Notes.push_back({"warn", g.XPath, "required by the mapping but no value was available"});
  }
  sortNotes(doc.Notes);
}

std::vector<Note> Writer::uncarried(const ems::Transaction& tx) const {
  std::vector<Note> notes;
  for (const auto& [kind, file] : tx.Files) {
    std::vector<std::string> left;
    for (const dbf::Field& f : file.Fields) {
      if (read_.count({kind, f.Name}) || readByProfileRates(kind, f.Name) || readBySubtotals(kind, f.Name)) continue;
      for (const ems::Record& r : file.Records) {
        auto v = r.Values.find(f.Name);
        if (v != r.Values.end() && carriesData(v->second)) {
          left.push_back(f.Name);
          break;
        }
      }
    }
    if (left.empty()) continue;
    std::string names;
    for (const std::string& n : left) names += (names.empty() ? "" : ", ") + kind + "." + n;
    notes.push_back(
        {"info", "/", "the conversion places these EMS values in no element; they are not in the document: " + names});
  }
  return notes;
}

std::vector<Note> Writer::malformed(const ems::Transaction& tx) const {
  std::vector<Note> notes;
  for (const auto& [kind, file] : tx.Files) {
    for (const dbf::Field& f : file.Fields) {
      if (f.Type != 'N' && f.Type != 'F' && f.Type != 'D') continue;
      for (const ems::Record& r : file.Records) {
        auto v = r.Values.find(f.Name);
        if (v == r.Values.end() || v->second.kind() != dbf::TypedValue::Kind::Text) continue;
        std::string_view what = notA(tx, kind, f.Name, v->second);
        // A line's value is named with its line; other tables have one
        // note per field.
        std::string line = kind == "LIN" ? fieldText(tx, "LIN", r, "LINE_NO") : "";
        notes.push_back({"warn", pathOf(kind, f.Name),
                         fmt::format("{}{}.{} holds {}, which is not {}; no element gets it",
                                     line.empty() ? "" : "line " + line + ": ", kind, f.Name,
                                     base::Quote(v->second.AsText()), what)});
        if (kind != "LIN") break;
      }
    }
  }
  return notes;
}

std::vector<Note> Writer::unreadMemos(const ems::Transaction& tx) const {
  std::vector<Note> notes;
  for (const auto& [kind, file] : tx.Files) {
    bool memoFields = std::any_of(file.Fields.begin(), file.Fields.end(), [](const dbf::Field& f) { return f.Type == 'M'; });
    if (file.MemoErr && memoFields) {
      notes.push_back({"warn", "/", fmt::format("the memo text of the .{} file could not be read ({}); the document lacks it",
                                                kind, file.MemoErr->Message())});
      continue;
    }
    for (const dbf::Field& f : file.Fields) {
      size_t lost = 0;
      for (const ems::UnreadMemo& u : file.UnreadMemos) lost += u.Field == f.Name;
      if (lost == 0) continue;
      notes.push_back({"warn", pathOf(kind, f.Name),
                       fmt::format("{}.{}: the memo text of {} record(s) could not be read; the document lacks it", kind,
                                   f.Name, lost)});
    }
  }
  return notes;
}

std::string Writer::pathOf(std::string_view kind, std::string_view field) const {
  for (const Rule& rule : mapping_.Rules)
    if (rule.HasSource && rule.EMSFile == kind && rule.EMSField == field) return rule.XPath;
  return "/";
}

std::string envelopeSupplement(const ems::Transaction& tx) {
  if (tx.Supplement >= 0) return std::to_string(tx.Supplement);
  std::string text(base::TrimSpace(tx.GetString("ENV", "SUPP_NO")));
  bool marker = !text.empty() && std::string_view("SsEe").find(text[0]) != std::string_view::npos &&
                text.find_first_not_of("0123456789", 1) == std::string::npos;
  return marker ? markerSupplement(text) : "";
}

dbf::TypedValue rawValue(const ems::Transaction& tx, const Rule& r, size_t index) {
  const ems::Record* rec = tx.Record(r.EMSFile, index);
  if (!rec) return {};
  auto it = rec->Values.find(r.EMSField);
  return it == rec->Values.end() ? dbf::TypedValue() : it->second;
}

std::string rqUIDSeed(const ems::Transaction& tx) {
  if (!tx.ContentHash.empty()) return tx.ContentHash;
  return fmt::format("{}|{}|{}|{}", tx.Stem, tx.Type.Name(), tx.Supplement, tx.Vendor);
}

std::string DeriveUUID(std::string_view seed) {
  std::string input = "ostrel/RqUID";
  input.push_back('\0');
  input.append(seed);
  std::string d = crypto::Sha256Sum(input).substr(0, 16);
  d[6] = static_cast<char>((static_cast<unsigned char>(d[6]) & 0x0F) | 0x40);
  d[8] = static_cast<char>((static_cast<unsigned char>(d[8]) & 0x3F) | 0x80);
  std::string h = base::HexEncode(d);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace bms
