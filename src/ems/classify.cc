#include "ems/classify.h"

#include <algorithm>
#include <functional>
#include <map>

#include "base/text.h"
#include "emsdict/load.h"

namespace ems {
namespace {

bool endsWithAny(std::string_view s, std::initializer_list<std::string_view> suffixes) {
  for (auto x : suffixes)
    if (s.ends_with(x)) return true;
  return false;
}

bool containsAny(std::string_view s, std::initializer_list<std::string_view> parts) {
  for (auto x : parts)
    if (s.find(x) != std::string_view::npos) return true;
  return false;
}

bool isAny(std::string_view s, std::initializer_list<std::string_view> names) {
  for (auto x : names)
    if (s == x) return true;
  return false;
}

struct Rule {
  std::function<bool(std::string_view)> matches;
  MaskMode mode;
  const char* label;
};

// Rules over the upper-cased field name. Order matters: a memo field named
// *_NAME_MEMO is a memo, not a name.
const Rule kNameRules[] = {
    {[](std::string_view f) { return f.ends_with("_MEMO") || f == "TOP_SECRET"; }, MaskMode::kPlaceholder, "memo"},
    {[](std::string_view f) { return endsWithAny(f, {"_NM", "_LN", "_FN", "_MI", "_NAME", "_SFX"}); },
     MaskMode::kToken, "name"},
    {[](std::string_view f) { return containsAny(f, {"ADDR"}) || endsWithAny(f, {"_CITY", "_ZIP"}); },
     MaskMode::kToken, "address"},
    {[](std::string_view f) { return containsAny(f, {"_PH", "_FAX"}) || f.ends_with("_CELL"); }, MaskMode::kToken,
     "phone"},
    {[](std::string_view f) { return f.ends_with("_EA") || containsAny(f, {"EMAIL"}); }, MaskMode::kToken, "email"},
    {[](std::string_view f) { return isAny(f, {"V_VIN", "PLATE_NO"}); }, MaskMode::kToken, "vehicle"},
    {[](std::string_view f) { return isAny(f, {"CLM_NO", "POLICY_NO", "ASGN_NO", "INS_CO_ID"}); }, MaskMode::kToken,
     "claim"},
};

// Rules over the lower-cased dictionary title, for what names alone miss:
// "Payee Names" (PAYEE_NMS), "Payment Check Number" (PAY_CHKNM), "Repair
// Facility Estimator" (RF_ESTIMTR), "Loss Description" (LOSS_DESC).
const Rule kTitleRules[] = {
    // Free text that tells what happened to whom and where is masked whole.
    {[](std::string_view t) { return endsWithAny(t, {" memo", "remarks", "comments", "notes", "loss description"}); },
     MaskMode::kPlaceholder, "text"},
    {[](std::string_view t) { return containsAny(t, {"e-mail", "email"}); }, MaskMode::kToken, "email"},
    {[](std::string_view t) { return containsAny(t, {"phone", " fax"}); }, MaskMode::kToken, "phone"},
    {[](std::string_view t) {
       return containsAny(t, {" address 1", " address 2", " address 3"}) ||
              endsWithAny(t, {" address", " city", " postal code"});
     },
     MaskMode::kToken, "address"},
    // Any party's name, a payee's, the estimator's, a referral source's.
    {[](std::string_view t) { return endsWithAny(t, {" name", " names", " estimator"}) || t == "marketing source"; },
     MaskMode::kToken, "name"},
    {[](std::string_view t) { return t == "vin" || t.ends_with("license plate number"); }, MaskMode::kToken, "vehicle"},
    {[](std::string_view t) {
       return endsWithAny(t, {"policy number", "claim number", "assignment number", "check number", "file number",
                              "claim office id"});
     },
     MaskMode::kToken, "claim"},
    // Identifiers of the claim's parties. The repair facility's own (the
    // shop's registration, which every bundle names anyway) and a parts
    // supplier's, which damage lines refer to, are no one's personal data.
    {[](std::string_view t) {
       return endsWithAny(t, {"company id", "license number", "tax id", "bureau of automotive repair number"}) &&
              !t.starts_with("repair facility ") && !t.starts_with("vendor ");
     },
     MaskMode::kToken, "id"},
};

// Rules over the upper-cased name of a column the dictionary does not
// declare. A vendor's own columns follow no naming scheme of the layout's,
// so any part of the name that speaks of a person, a contact or free text
// counts ("OWNR_SSN", "INSD_DL", "CUST_NAME2", "DRIVER", "NOTES").
const Rule kUndeclaredRules[] = {
    {[](std::string_view f) { return containsAny(f, {"MEMO", "NOTE", "COMMENT", "REMARK", "TEXT", "MSG"}); },
     MaskMode::kPlaceholder, "text"},
    {[](std::string_view f) {
       return containsAny(f, {"SSN", "SOC_SEC", "_DL", "DL_", "DRV_LIC", "DRVLIC", "LICENSE", "LICENCE", "LIC_NO",
                              "DOB", "BIRTH", "TAX_ID", "TAXID", "PASSPORT", "ACCT", "ACCOUNT"}) ||
              f.ends_with("DL");
     },
     MaskMode::kToken, "id"},
    {[](std::string_view f) { return containsAny(f, {"MAIL"}); }, MaskMode::kToken, "email"},
    {[](std::string_view f) { return containsAny(f, {"PHONE", "_TEL", "TEL_", "CELL", "MOBILE", "FAX"}); },
     MaskMode::kToken, "phone"},
    {[](std::string_view f) { return containsAny(f, {"STREET", "CITY", "ZIP", "POSTAL"}); }, MaskMode::kToken,
     "address"},
    {[](std::string_view f) {
       return containsAny(f, {"NAME", "_NM", "DRIVER", "OWNER", "OWNR", "CUST", "INSD", "INSURED", "CLMT", "CLAIMANT",
                              "CONTACT", "PERSON", "PAYEE", "WITNESS"});
     },
     MaskMode::kToken, "name"},
    {[](std::string_view f) { return containsAny(f, {"VIN", "PLATE", "LICPLT"}); }, MaskMode::kToken, "vehicle"},
    {[](std::string_view f) { return containsAny(f, {"CLAIM", "CLM", "POLICY", "ASGN"}); }, MaskMode::kToken,
     "claim"},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

// "-1234567.89": an amount, written with its cents ("555.0100" is a phone).
bool isAmount(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  size_t dot = s.find('.');
  if (dot == std::string_view::npos || s.size() - dot - 1 > 2) return false;
  return allDigits(s.substr(0, dot)) && allDigits(s.substr(dot + 1));
}

// "2024-05-01", or with a time of day as "2024-05-01T10:30:00-05:00".
bool isDate(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!allDigits(s.substr(0, 4)) || !allDigits(s.substr(5, 2)) || !allDigits(s.substr(8, 2))) return false;
  if (s.size() == 10) return true;
  return s[10] == 'T' && s.substr(11).find_first_not_of("0123456789:.+-Z") == std::string_view::npos;
}

Classification byNameShape(const std::string& name) {
  for (const auto& r : kNameRules)
    if (r.matches(name)) return {r.mode, r.label, true};
  return {};
}

// Every field the embedded dictionary declares, judged once.
const std::map<std::string, Classification, std::less<>>& declared() {
  static const auto* index = [] {
    auto* m = new std::map<std::string, Classification, std::less<>>();
    auto dict = emsdict::Embedded();
    if (!dict) return m;  // the embedded document always decodes; names alone then
    for (const auto& [ext, file] : dict->Files)
      for (const emsdict::Field& f : file.Fields) {
        Classification c = ClassifyDeclared(f.Type, f.Name);
        c.Known = true;
        c.Typed = f.Type == "Numeric" || f.Type == "Date" || f.Type == "Boolean" || f.Type == "Logical";
        m->emplace(base::ToUpper(f.CIECA), c);
      }
    return m;
  }();
  return *index;
}

}  // namespace

Classification ClassifyDeclared(std::string_view type, std::string_view title) {
  if (type == "Memo") return {MaskMode::kPlaceholder, "memo", true};
  std::string t = base::ToLower(base::TrimSpace(title));
  if (t.empty()) return {};
  for (const auto& r : kTitleRules)
    if (r.matches(t)) return {r.mode, r.label, true};
  return {};
}

Classification Classify(std::string_view field) {
  std::string name = base::ToUpper(base::TrimSpace(field));
  if (Classification c = byNameShape(name); c.Mode != MaskMode::kNone) return c;
  auto it = declared().find(name);
  if (it != declared().end()) return it->second;
  for (const auto& r : kUndeclaredRules)
    if (r.matches(name)) return {r.mode, r.label, true};
  return {};
}

Classification ClassifyContent(std::string_view text) {
  size_t digits = 0;
  bool at = false, words = false, letterBefore = false, blankAfterLetter = false;
  for (unsigned char c : text) {
    digits += isDigit(c);
    at |= c == '@';
    if (isLetter(c)) {
      words |= blankAfterLetter;
      letterBefore = true;
    } else if (c == ' ' || c == '\t') {
      blankAfterLetter = letterBefore;
    }
  }
  if (at) return {MaskMode::kToken, "email", true};
  if (words) return {MaskMode::kPlaceholder, "text", true};
  std::string_view t = base::TrimSpace(text);
  if (digits >= 7 && !isAmount(t) && !isDate(t)) return {MaskMode::kToken, "id", true};
  return {};
}

}  // namespace ems
