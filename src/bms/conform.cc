// Until the conformance rules are built the tree passes through unchanged.
#include "bms/conform.h"

namespace bms {

std::vector<Note> subtotals(Node&, const ems::Transaction&) { return {}; }

std::vector<Note> conform(Node&) { return {}; }

}  // namespace bms
