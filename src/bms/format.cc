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

std::string formatReal(double v, int decimals = 2) {
  // fmt rounds correctly from the binary value, as Go's 'f' format does.
  std::string s = fmt::format("{:.{}f}", v, decimals);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

struct Entry {
  std::string code;
  bool unconfirmed;
};

// List name, then EMS code in upper case. Built once, read only afterwards.
const std::map<std::string, std::map<std::string, Entry>, std::less<>>& tables() {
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
  return std::string(TrimSpace(v.String()));
}

std::string FormatDecimal(const dbf::TypedValue& v, int decimals) {
  if (v.kind() != dbf::TypedValue::Kind::Real) return FormatValue(v);
  return formatReal(v.AsReal(), std::clamp(decimals, 2, 15));
}

std::string FormatIndicator(std::string_view text) {
  std::string t = ToUpper(TrimSpace(text));
  if (t == "Y" || t == "T") return "true";
  if (t == "N" || t == "F") return "false";
  return t.empty() ? "" : std::string(TrimSpace(text));
}

std::string FormatDateTime(const base::Time& t) {
  if (t.IsZero()) return "";
  // A numeric offset always, never "Z": BMS readers expect +00:00.
  return t.Format("2006-01-02T15:04:05.000000-07:00");
}

base::Time emsWallClock(const base::Time& t, const base::Zone& zone) {
  if (t.IsZero()) return t;
  return base::Time::Date(t.Year(), t.Month(), t.Day(), t.Hour(), t.Minute(), t.Second(), t.Nanosecond(), zone);
}

std::string keepDigits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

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
  if (c.empty()) return {};
  const auto& t = tables();
  if (auto l = t.find(TrimSpace(list)); l != t.end()) {
    if (auto e = l->second.find(c); e != l->second.end()) return {e->second.code, true, e->second.unconfirmed};
  }
  return {std::string(code), false, false};
}

bool PointOfImpactNeedsTranslation(std::string_view ems_version) { return TrimSpace(ems_version).starts_with("2.0"); }

}  // namespace bms

namespace bms {

std::string TranslatePointOfImpact(std::string_view code) {
  std::string_view c = TrimSpace(code);
  int n = 0;
  auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), n);
  if (c.empty() || ec != std::errc() || end != c.data() + c.size()) return std::string(c);
  if (n == 28) return "21";
  if (n >= 29 && n <= 69) return "";
  return std::string(c);
}

}  // namespace bms
