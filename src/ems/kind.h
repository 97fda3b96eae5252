// EMS file kinds and transaction types: the vocabulary every other part of
// the EMS reader uses to group, sort and judge the files of an export.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ems {

// An EMS file kind: the upper-cased file extension without its dot.
using Kind = std::string;

// The memo file kind; not one of the fourteen table kinds.
inline constexpr std::string_view kMemoKind = "DBT";

// The fourteen table kinds in canonical order (ENV first, VEN last). Every
// sorted list of kinds in the system follows this order.
const std::vector<Kind>& TableKinds();

// True for one of the fourteen table kinds.
bool IsTableKind(std::string_view k);

// Position of k in the canonical order; a kind outside the fourteen ranks
// as ENV (0).
int KindRank(std::string_view k);

// Sorts kinds in canonical order (stable, so unknown kinds keep their
// relative order at the front).
void sortKinds(std::vector<Kind>& kinds);

// Kinds joined by single blanks.
std::string joinKinds(const std::vector<Kind>& kinds);

// The envelope's one-letter transaction type.
struct TransactionType {
  std::string Letter;

  // The title ("Estimate", ...) or "Unknown (X)" for any other text.
  std::string Name() const;
  // One of the eight letters A, E, S, P, F, C, Z, U.
  bool Known() const;

  bool operator==(const TransactionType&) const = default;
};

}  // namespace ems
