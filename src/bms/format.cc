/*
 * Turns EMS typed values and codes into the text BMS wants. Reals go through formatReal, and times
 * are moved into the shop's zone by emsWallClock and then printed by FormatDateTime. Indicators
 * and phone numbers are normalised, and codes are looked up in fixed tables. lexicalMismatch
 * checks text against the form that an element's name suffix implies. The only shared state is the
 * read-only code table built on first use, so calls need no order.
 */
#include "bms/format.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "bms/time.h"

namespace bms {

namespace {

using base::ToUpper;
using base::TrimSpace;

// Prints with a fixed number of decimals, then drops trailing zeros and a bare dot: 3.10 gives
// "3.1", and 5.00 gives "5".
std::string formatReal(double v, int decimals = 2) {
  // fmt rounds correctly from the binary value, as Go's 'f' format does.
  std::string s = fmt::format("{:.{}f}", v, decimals);
  // Without this guard a decimals of 0 would strip integer zeros, turning "100" into "1".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// The unconfirmed flag is passed through as Translation::Unconfirmed.
struct Entry {
  std::string code;
  bool unconfirmed;
};

// List name, then EMS code in upper case. Built once, read only afterwards.
const std::map<std::string, std::map<std::string, Entry>, std::less<>>& tables() {
  // std::less<> lets find take the string_view from TrimSpace without building a string.
  static const std::map<std::string, std::map<std::string, Entry>, std::less<>> t = {
      {"Country Code", {{"USA", {"US", false}}, {"CAN", {"CA", false}}, {"MEX", {"MX", false}}}},
      {"State Province", {{"PQ", {"QC", false}}}},
  };
  return t;
}

}  // namespace

std::string FormatBool(bool b) { return b ? "true" : "false"; }

std::string FormatValue(const dbf::TypedValue& v, const base::Zone& zone) {
  using K = dbf::TypedValue::Kind;
  switch (v.kind()) {
    case K::None: return "";
    case K::Int: return fmt::format("{}", v.AsInt());
    case K::Bool: return FormatBool(v.AsBool());
    case K::Real: return formatReal(v.AsReal());
    case K::Time: return FormatDateTime(emsWallClock(timeOfDate(v.AsTime()), zone));
    case K::Text:
    case K::Memo: return std::string(TrimSpace(v.AsText()));
  }
  // Reached only for a kind value outside the enumerators above.
  return std::string(TrimSpace(v.String()));
}

std::string FormatDecimal(const dbf::TypedValue& v, int decimals) {
  if (v.kind() != dbf::TypedValue::Kind::Real) return FormatValue(v);
  // An exact decimal string read from the field is returned verbatim and never reformatted.
  if (!v.AsDecimal().empty()) return v.AsDecimal();
  // Decimals 0 becomes 2, 3 stays 3, and 20 becomes 15, so 9.975 with 3 decimals gives "9.975".
  return formatReal(v.AsReal(), std::clamp(decimals, 2, 15));
}

std::string FormatIndicator(std::string_view text) {
  std::string t = ToUpper(TrimSpace(text));
  if (t == "Y" || t == "T") return "true";
  if (t == "N" || t == "F") return "false";
  // Unknown text keeps its own case, so "maybe" returns "maybe", not "MAYBE".
  return t.empty() ? "" : std::string(TrimSpace(text));
}

namespace {

bool allDigits(std::string_view t) {
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isInteger(std::string_view t) {
  if (t.starts_with('-')) t.remove_prefix(1);
  return allDigits(t);
}

bool isDecimal(std::string_view t) {
  if (t.starts_with('-')) t.remove_prefix(1);
  size_t dot = t.find('.');
  if (dot == std::string_view::npos) return allDigits(t);
  std::string_view whole = t.substr(0, dot), frac = t.substr(dot + 1);
  // Accepts "5.", ".5" and "-3", but rejects ".", "-", "" and a leading "+".
  return (whole.empty() || allDigits(whole)) && (frac.empty() || allDigits(frac)) && !(whole.empty() && frac.empty());
}

bool endsWithAny(std::string_view name, std::initializer_list<std::string_view> suffixes) {
  for (std::string_view s : suffixes)
    if (name.ends_with(s)) return true;
  return false;
}

}  // namespace

std::string_view lexicalMismatch(std::string_view element, std::string_view text) {
  if (text.empty()) return "";
  // Suffixes are tested in this order, so "Ind" wins over any later suffix. For example,
  // "PartPrice" reaches the "Price" test, where "12.50" passes and "12,50" gives "a number".
  if (element.ends_with("Ind")) return text == "true" || text == "false" ? "" : "a yes or no";
  if (element == "ModelYear") return allDigits(text) && (text.size() == 2 || text.size() == 4) ? "" : "a model year";
  if (element.ends_with("DateTime")) {
    // 2006-01-02 at least, as every date-time the writer makes begins.
    bool ok = text.size() >= 10 && allDigits(text.substr(0, 4)) && text[4] == '-' && allDigits(text.substr(5, 2)) &&
              text[7] == '-' && allDigits(text.substr(8, 2));
    // Only the first ten characters are checked, so any time part after them is not validated.
    return ok ? "" : "a date";
  }
  if (endsWithAny(element, {"LineNum", "UniqueSequenceNum", "StagesNum", "TonesNum", "DocumentVerNum", "TierNum"}))
    return isInteger(text) ? "" : "a whole number";
  if (endsWithAny(element, {"Amt", "Price", "Pct", "Percentage", "Rate", "Hours", "Quantity", "OdometerReading"}))
    return isDecimal(text) ? "" : "a number";
  return "";
}

std::string FormatDateTime(const base::Time& t) {
  if (t.IsZero()) return "";
  // A numeric offset always, never "Z": BMS readers expect +00:00.
  return t.Format("2006-01-02T15:04:05.000000-07:00");
}

base::Time emsWallClock(const base::Time& t, const base::Zone& zone) {
  if (t.IsZero()) return t;
  base::Time local =
      base::Time::Date(t.Year(), t.Month(), t.Day(), t.Hour(), t.Minute(), t.Second(), t.Nanosecond(), zone);
  // If the rebuilt reading's hour, minute or day differs from t's, the zone has no such wall-clock
  // reading.
  if (local.Hour() == t.Hour() && local.Minute() == t.Minute() && local.Day() == t.Day()) return local;
  // A reading inside the hour a spring-forward skips: the shop's clock
  // jumped over it, so the reading is that far past the jump, in the
  // offset after it (02:30 on the night clocks go from 02:00 to 03:00 is
  // 03:30). The offset before the jump is the one a day earlier.
  int before = zone.At(t.Unix() - 86400).offset;
  // Here t.Unix() reads the clock as UTC. With -05:00 before the jump, 02:30 becomes 07:30 UTC,
  // which prints as 03:30 at -04:00.
  return base::Time::FromUnix(t.Unix() - before, t.Nanosecond()).In(zone);
}

std::string keepDigits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// A blank country counts as North America. Ten or more digits are split into three digits, a dash
// and the rest, so "(555) 123-4567" with extension "12" gives "+1-555-1234567+12". Other countries
// keep that split but get no "+1-".
std::string CombinePhone(std::string_view number, std::string_view extension, std::string_view country) {
  std::string d = keepDigits(number);
  if (d.empty()) return "";
  std::string out;
  std::string ctry = ToUpper(TrimSpace(country));
  if (ctry.empty() || ctry == "US" || ctry == "CA" || ctry == "MX" || ctry == "USA" || ctry == "CAN" || ctry == "MEX")
    out = "+1-";
  if (d.size() >= 10) {
    out += d.substr(0, 3) + "-" + d.substr(3, 7) + d.substr(10);
  } else {
    out += d;
  }
  std::string e = keepDigits(extension);
  if (!e.empty()) out += "+" + e;
  return out;
}

Translation TranslateCode(std::string_view list, std::string_view code) {
  std::string c = ToUpper(TrimSpace(code));
  // A blank code yields a default Translation: empty code and not found.
  if (c.empty()) return {};
  const auto& t = tables();
  if (auto l = t.find(TrimSpace(list)); l != t.end()) {
    if (auto e = l->second.find(c); e != l->second.end()) return {e->second.code, true, e->second.unconfirmed};
  }
  // The code comes back untrimmed and in its original case, while the lookup used the trimmed
  // upper-case form.
  return {std::string(code), false, false};
}

std::string EstimatingSystemName(std::string_view code) {
  // The letters of BMS's VendorCode list (A, C, D, E, M; O is "other") and
  // Ensera's Z, with the systems that export under them.
  static constexpr std::pair<std::string_view, std::string_view> kSystems[] = {
      {"A", "Audatex"}, {"C", "CCC"}, {"D", "Drive-Logic"}, {"E", "Comp-Est"}, {"M", "Mitchell"}, {"Z", "Ensera"},
  };
  // Matching is exact after trim and upper-casing, so "O" and multi-letter codes give empty.
  std::string c = ToUpper(TrimSpace(code));
  for (const auto& [letter, name] : kSystems)
    if (c == letter) return std::string(name);
  return "";
}

// This is a prefix test, so "2.01" qualifies but "2.1" does not.
bool PointOfImpactNeedsTranslation(std::string_view ems_version) { return TrimSpace(ems_version).starts_with("2.0"); }

}  // namespace bms

namespace bms {

std::string TranslatePointOfImpact(std::string_view code) {
  std::string_view c = TrimSpace(code);
  int n = 0;
  auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), n);
  // from_chars rejects a leading "+" and trailing characters, so such text is returned trimmed.
  // "070" parses as 70 and stays "070".
  if (c.empty() || ec != std::errc() || end != c.data() + c.size()) return std::string(c);
  if (n == 28) return "21";
  if (n >= 29 && n <= 69) return "";
  return std::string(c);
}

}  // namespace bms
