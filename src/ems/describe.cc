/*
 * Formats one set as a padded listing line: stem and state, then, for a set whose envelope was
 * read, its type name, vendor, supplement ("-" when empty) and repair order.
 */
#include "ems/set.h"
#include "base/gofmt.h"
#include "base/text.h"

namespace ems {
namespace {

std::string trimRightBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::string Set::Describe() const {
  std::string line = base::PadRight(Stem, 10) + " " + base::PadRight(State, 12);
  if (Envelope) {
    const auto& e = *Envelope;
    line += " " + base::PadRight(e.TransactionType.Name(), 26) + " vendor=" + base::PadRight(e.EstimateSystem, 2) +
            " supp=" + base::PadRight(e.SupplementNo.empty() ? "-" : e.SupplementNo, 3) + " ro=" + e.RepairOrder;
  }
  // Padding leaves trailing blanks when no envelope or repair order follows.
  return trimRightBlanks(line);
}

}  // namespace ems
