#include "bms/writer.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/gofmt.h"
#include "bms/conform.h"
#include "bms/format.h"
#include "bms/time.h"
#include "crypto/crypto.h"

namespace bms {

namespace {

constexpr std::string_view kDefaultBMSVersion = "6.9.0";
constexpr std::string_view kFacilityPath = "/AdminInfo/RepairFacility/Party/OrgInfo/IDInfo/IDNum";

// The kinds whose groups repeat once per record, with their block paths.
const std::map<std::string, std::string, std::less<>>& perRecordBlocks() {
  static const std::map<std::string, std::string, std::less<>> blocks = {
      {"LIN", "/DamageLineInfo"},
      {"PFL", "/ProfileInfo/RateInfo"},
      {"PFT", "/ProfileInfo/RateInfo/TaxInfo/TaxTierInfo"},
  };
  return blocks;
}

// The per-record kind a group belongs to, or empty.
std::string perRecordKind(const Group& g) {
  std::string kind = g.EMSFile();
  auto it = perRecordBlocks().find(kind);
  if (it == perRecordBlocks().end()) return "";
  return g.XPath.starts_with(it->second + "/") ? kind : "";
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

}  // namespace

Writer::Writer(Mapping mapping, Options options, base::Clock& clock)
    : mapping_(std::move(mapping)), options_(std::move(options)), clock_(&clock) {
  if (options_.BMSVersion.empty()) options_.BMSVersion = kDefaultBMSVersion;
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

  std::map<std::string, std::vector<const Group*>> buckets;  // kinds in byte order
  std::vector<Group> groups = GroupRules(mapping_.Rules);
  for (const Group& g : groups) {
    std::string kind = perRecordKind(g);
    if (kind.empty()) {
      apply(doc, g, tx, 0);
    } else {
      buckets[kind].push_back(&g);
    }
  }
  for (const auto& [kind, bucket] : buckets) {
    size_t n = tx.Records(kind).size();
    if (n == 0) continue;
    for (size_t k = 0; k < n; k++)
      for (const Group* g : bucket) apply(doc, *g, tx, k);
    doc.Notes.push_back(
        {"info", perRecordBlocks().find(kind)->second, fmt::format("{} instance(s) from {} .{} record(s)", n, n, kind)});
  }

  for (Note& n : subtotals(doc.Root, tx)) doc.Notes.push_back(std::move(n));
  doc.Root.Prune();
  for (Note& n : conform(doc.Root)) doc.Notes.push_back(std::move(n));
  checkRequired(doc);
  return doc;
}

void Writer::apply(Document& doc, const Group& g, const ems::Transaction& tx, size_t index) const {
  Resolved r = resolveGroup(doc, g, tx, index);
  if (r.value.empty()) {
    doc.Skipped++;
    return;
  }
  std::vector<std::string> path = g.Segments();
  for (const std::string& name : path) {
    if (!validName(name)) {
      doc.Notes.push_back(
          {"error", g.XPath, fmt::format("skipped: {} is not a legal XML element name", base::Quote(name))});
      return;
    }
  }
  doc.Root.Set(path, std::move(r.value));
  if (r.source == "constant") {
    doc.Constant++;
  } else if (r.source == "generated") {
    doc.Generated++;
  } else {
    doc.Mapped++;
  }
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
    *reason = "EMS_VER is the EMS export version, not a BMS version; the workbook says explicitly not to use it";
  } else if (path == "/DocumentInfo/DocumentStatus") {
    *value = !tx.Envelope.HasStatus ? "" : tx.Envelope.Committed ? "C" : "I";
    *reason = "EMS stores this as a boolean; BMS expects a Document Status code (C = Committed, I = In-Progress)";
  } else if (path == "/DocumentInfo/DocumentVer/DocumentVerCode") {
    *value = tx.Supplement < 1 ? "EM" : "SV";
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
      if (d.kind() != dbf::TypedValue::Kind::Time) break;
      std::string clock = time->HasSource ? FormatValue(rawValue(tx, *time, index)) : "";
      base::Time merged = mergeDateTime(timeOfDate(d.AsTime()), clock);
      // The transmission is stamped in UTC by the exporter; every other
      // date-time is a reading of the shop's wall clock.
      std::string text =
          g.XPath.ends_with("/TransmitDateTime") ? FormatDateTime(merged) : FormatDateTime(emsWallClock(merged));
      return {text, "ems"};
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
  std::string value = FormatValue(rawValue(tx, r, index));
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
    if (r.CodeList.find("Point") != std::string::npos && PointOfImpactNeedsTranslation(tx.Envelope.EMSVersion)) {
      doc.Notes.push_back({"warn", r.XPath,
                           fmt::format("value {} comes from EMS {}, where Points of Impact differs from BMS (28 maps "
                                       "to 21; codes 29-69 have no BMS equivalent)",
                                       base::Quote(value), tx.Envelope.EMSVersion)});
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
