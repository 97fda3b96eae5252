/*
 * Reads the mapping document into rows and groups them for the document writer. ParseMapping
 * parses the JSON, fills the header fields and the rows through ReadJson, and keeps only rows that
 * carry both an XPath and a field. GroupRules then joins consecutive rows that name the same
 * element into a Group. A Group's Kind decides how its rows combine: a date row with a time row, a
 * phone number with its extension, or otherwise alternatives. The row helpers turn the mapping's
 * loose text into values, giving empty or 0 where the text does not fit.
 */
#include "bms/mapping.h"

#include <cstdlib>

#include "base/json_read.h"
#include "base/text.h"
#include "embedded/estimate_mapping.h"

namespace bms {

// Row and document readers for the shared JSON reader, found by
// argument-dependent lookup. Keys match without regard to case and unknown
// keys ("xpath_raw", "ems_type_parsed", ...) are ignored.
base::Outcome ReadJson(const base::JsonValue& v, Rule* r) {
  base::JsonObjectReader in(v);
  in.Read("bms_num", &r->Num)
      .Read("field", &r->Field)
      .Read("required", &r->Required)
      .Read("aggregate", &r->Aggregate)
      .Read("xpath", &r->XPath)
      .Read("qualifier", &r->Qualifier)
      .Read("code_list", &r->CodeList)
      .Read("enum", &r->Enum)
      .Read("code_value", &r->CodeValue)
      .Read("ems_item", &r->EMSItem)
      .Read("ems_desc", &r->EMSDesc)
      .Read("ems_file", &r->EMSFile)
      .Read("ems_field", &r->EMSField)
      .Read("ems_type", &r->EMSType)
      .Read("ems_format", &r->EMSFormat)
      .Read("ems_codelist", &r->EMSCodeList)
      .Read("notes", &r->Notes)
      .Read("has_ems_source", &r->HasSource)
      .Read("constant", &r->Constant)
      .Read("unresolved", &r->Unresolved)
      .Read("anomalies", &r->Anomalies);
  return in.Finish();
}

namespace {

using base::EqualFold;
using base::ToUpper;
using base::TrimSpace;

// The text strictly between the first and the last double quote, when there
// are two; false otherwise.
bool quoted(std::string_view s, std::string* out) {
  // Example: `x "AB" y` gives first 2, last 5 and out AB. A lone quote makes first equal last and
  // fails, and `""` gives an empty text and true.
  size_t first = s.find('"');
  size_t last = s.rfind('"');
  if (first == std::string_view::npos || last <= first) return false;
  *out = std::string(s.substr(first + 1, last - first - 1));
  return true;
}

// Outer slashes go first, then each step between slashes becomes one name. "/A/B/" gives A and B,
// "A//B" gives A, an empty name and B, and an empty path gives one empty name.
std::vector<std::string> segments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string format(const Rule& r) { return ToUpper(TrimSpace(r.EMSFormat)); }
bool isDate(const Rule& r) {
  auto f = format(r);
  return f == "CCYYMMDD" || f == "YYYYMMDD";
}
bool isTime(const Rule& r) {
  auto f = format(r);
  return f == "HHMM" || f == "HHMMSS";
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Phone rows: an extension ends in X without being the fax field itself.
enum class PhoneRole { None, Number, Extension };
// Example: "A_PH1" is a number and "A_PH1X" an extension. "A_FAX" ends in X but is a number, and a
// field with neither "_PH" nor "_FAX" has no role.
PhoneRole phoneRole(const Rule& r) {
  std::string f = ToUpper(r.EMSField);
  if (!isPhoneField(f)) return PhoneRole::None;
  if (endsWith(f, "X") && !endsWith(f, "_FAX")) return PhoneRole::Extension;
  return PhoneRole::Number;
}

}  // namespace

// The quoted pair is tried before the code-list test, so a quoted "see code list" yields that
// text. Unquoted, in any case, it yields empty.
std::string Rule::ConstantValue() const {
  std::string_view c = TrimSpace(Constant);
  if (c.empty()) return "";
  std::string inner;
  if (quoted(c, &inner)) return inner;
  if (EqualFold(c, "see code list")) return "";
  return std::string(c);
}

// Needs a case-insensitive "use " prefix and a quote pair anywhere in the notes; the value lies
// between the first and the last quote of the whole notes.
std::string Rule::DescriptionHint() const {
  std::string_view n = TrimSpace(Notes);
  std::string inner;
  if (n.size() < 4 || !EqualFold(n.substr(0, 4), "use ")) return "";
  if (!quoted(n, &inner)) return "";
  return inner;
}

std::vector<std::string> Rule::Segments() const { return segments(XPath); }

double Rule::SortKey() const {
  std::string_view s = TrimSpace(Num);
  if (s.empty()) return 0;
  // strtod takes what it can; the whole text must be the number.
  std::string text(s);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return 0;
  return v;
}

// A lone row is Single even when it is a date or time row. Date-time is tested before phone, so a
// group holding both pairs is DateTime.
Combination Group::Kind() const {
  if (Rules.size() < 2) return Combination::Single;
  bool date = false, time = false;
  for (const Rule& r : Rules) {
    date = date || isDate(r);
    time = time || isTime(r);
  }
  if (date && time) return Combination::DateTime;
  bool number = false, extension = false;
  for (const Rule& r : Rules) {
    PhoneRole role = phoneRole(r);
    number = number || role == PhoneRole::Number;
    extension = extension || role == PhoneRole::Extension;
  }
  if (number && extension) return Combination::Phone;
  return Combination::Alternatives;
}

bool Group::Required() const {
  for (const Rule& r : Rules)
    if (r.Required) return true;
  return false;
}

// Rows without a source or file are ignored. Example: AD1, AD1 gives AD1. AD1, LIN gives empty at
// the first mismatch, and so do no sourced rows.
std::string Group::EMSFile() const {
  std::string kind;
  for (const Rule& r : Rules) {
    if (!r.HasSource || r.EMSFile.empty()) continue;
    if (kind.empty()) {
      kind = r.EMSFile;
    } else if (r.EMSFile != kind) {
      return "";
    }
  }
  return kind;
}

std::vector<std::string> Group::Segments() const { return segments(XPath); }

const Rule* Group::dateRule() const {
  for (const Rule& r : Rules)
    if (isDate(r)) return &r;
  return nullptr;
}

const Rule* Group::timeRule() const {
  for (const Rule& r : Rules)
    if (isTime(r)) return &r;
  return nullptr;
}

// Both outputs are reset first. When several rows share a role, the last one is kept.
bool Group::phoneRules(const Rule** number, const Rule** extension) const {
  *number = nullptr;
  *extension = nullptr;
  for (const Rule& r : Rules) {
    switch (phoneRole(r)) {
      case PhoneRole::Number: *number = &r; break;
      case PhoneRole::Extension: *extension = &r; break;
      case PhoneRole::None: break;
    }
  }
  return *number && *extension;
}

bool isPhoneField(std::string_view upper_field) {
  return upper_field.find("_PH") != std::string_view::npos || upper_field.find("_FAX") != std::string_view::npos;
}

// Only neighbours merge: equal rows separated by another row form two groups. Input order is kept.
std::vector<Group> GroupRules(const std::vector<Rule>& rules) {
  std::vector<Group> groups;
  for (const Rule& r : rules) {
    if (!groups.empty() && groups.back().Num == r.Num && groups.back().XPath == r.XPath) {
      groups.back().Rules.push_back(r);
      continue;
    }
    groups.push_back(Group{r.Num, r.XPath, {r}});
  }
  return groups;
}

base::Result<Mapping> ParseMapping(std::string_view text) {
  auto fail = [](const base::Error& cause) {
    return base::Fail(base::Wrap(cause, "embedded mapping"));
  };
  auto doc = base::ParseJson(text);
  if (!doc) return fail(doc.error());
  Mapping m;
  std::vector<Rule> rows;
  base::JsonObjectReader in(*doc);
  in.Read("message", &m.Message)
      .Read("description", &m.Description)
      .Read("source_workbook", &m.Workbook)
      .Read("rows", &rows);
  if (auto st = in.Finish(); !st) return fail(st.error());
  // Rows missing an XPath or a field are dropped silently. Parsing fails only when none remain.
  for (Rule& r : rows)
    if (!r.XPath.empty() && !r.Field.empty()) m.Rules.push_back(std::move(r));
  if (m.Rules.empty()) return base::Fail(base::Error("embedded mapping has no usable rows"));
  return m;
}

base::Result<Mapping> EstimateMapping() { return ParseMapping(embedded::estimate_mapping()); }

}  // namespace bms
