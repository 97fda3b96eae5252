#include "ems/envelope.h"

namespace ems {
namespace {

// Which tables each transaction type carries when the envelope announces
// none (the EMS 2.6 transaction/file matrix).
std::vector<Kind> matrixRow(const std::string& type) {
  if (type == "A" || type == "U") return {"ENV", "AD1", "AD2"};
  if (type == "E" || type == "S" || type == "F")
    return {"ENV", "LIN", "VEH", "AD1", "AD2", "PFH", "PFL", "PFP", "PFM", "PFT", "PFO", "STL", "TTL"};
  if (type == "P") return {"ENV", "LIN"};
  return {"ENV"};
}

}  // namespace

std::vector<Kind> Envelope::ExpectedKinds() const {
  if (!HasIncludes) return matrixRow(TransactionType.Letter);
  std::vector<Kind> out = {"ENV"};
  for (const Kind& k : TableKinds()) {
    if (k == "ENV") continue;
    auto it = Includes.find(k);
    if (it != Includes.end() && it->second) out.push_back(k);
  }
  return out;
}

}  // namespace ems
