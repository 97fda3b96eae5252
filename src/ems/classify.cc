#include "ems/classify.h"

#include <functional>

#include "base/text.h"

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

// Order matters: a memo field named *_NAME_MEMO is a memo, not a name.
const Rule kRules[] = {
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

}  // namespace

Classification Classify(std::string_view field) {
  std::string name = base::ToUpper(base::TrimSpace(field));
  for (const auto& r : kRules)
    if (r.matches(name)) return {r.mode, r.label};
  return {};
}

}  // namespace ems
