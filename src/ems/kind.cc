/*
 * Keeps the fixed list of table kinds, whose positions define the canonical order, and the eight
 * transaction titles looked up by letter. KindRank searches the list linearly and drives
 * sortKinds, while Name and Known both scan the one title table.
 */
#include "ems/kind.h"

#include <algorithm>

namespace ems {
namespace {

struct TypeTitle {
  std::string_view letter, title;
};

constexpr TypeTitle kTypeTitles[] = {
    {"A", "Administrative Data"}, {"E", "Estimate"},          {"S", "Supplement"},
    {"P", "Parts Price Change"},  {"F", "Final Bill"},        {"C", "Repair Order Close"},
    {"Z", "Partner Defined"},     {"U", "Administrative Data Change"},
};

}  // namespace

const std::vector<Kind>& TableKinds() {
  static const std::vector<Kind> kinds = {"ENV", "AD1", "AD2", "VEH", "LIN", "PFH", "PFL",
                                          "PFP", "PFM", "PFT", "PFO", "STL", "TTL", "VEN"};
  return kinds;
}

int KindRank(std::string_view k) {
  const auto& kinds = TableKinds();
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == k) return static_cast<int>(i);
  // Unknown kinds tie with ENV at rank 0, which is why sortKinds has to be stable.
  return 0;
}

bool IsTableKind(std::string_view k) {
  const auto& kinds = TableKinds();
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

void sortKinds(std::vector<Kind>& kinds) {
  // Example: {"LIN", "X", "ENV"} ranks as 4, 0, 0 and sorts to {"X", "ENV", "LIN"}, with the two
  // rank-0 kinds keeping their input order.
  std::stable_sort(kinds.begin(), kinds.end(),
                   [](const Kind& a, const Kind& b) { return KindRank(a) < KindRank(b); });
}

std::string joinKinds(const std::vector<Kind>& kinds) {
  std::string out;
  for (const auto& k : kinds) {
    if (!out.empty()) out += ' ';
    out += k;
  }
  return out;
}

std::string TransactionType::Name() const {
  for (const auto& t : kTypeTitles)
    if (t.letter == Letter) return std::string(t.title);
  // The whole Letter is compared, so "e" or "EE" matches no entry and gives "Unknown (e)" or
  // "Unknown (EE)".
  return "Unknown (" + Letter + ")";
}

bool TransactionType::Known() const {
  for (const auto& t : kTypeTitles)
    if (t.letter == Letter) return true;
  return false;
}

}  // namespace ems
