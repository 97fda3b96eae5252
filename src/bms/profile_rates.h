// The parts of the profile's rate blocks that no mapping row can place:
// the tax blocks (one per tax type a profile record names, each holding the
// tiers the tax table gives that type), the part rates' separate markup and
// discount, and the towing, storage and sublet rates, which EMS keeps in
// the other-charges profile and the profile header rather than in records
// of their own.
#pragma once

#include <string_view>
#include <vector>

#include "bms/node.h"
#include "bms/note.h"
#include "ems/transaction.h"

namespace bms {

// Adds to rate, built from record r of kind (PFL, PFM or PFP), its tax
// blocks and, for a part rate, its markup and discount.
void rateDetails(Node& rate, const ems::Transaction& tx, std::string_view kind, const ems::Record& r);
// Appends under ProfileInfo the towing, storage and sublet rates that the
// set holds any value for.
void otherChargeRates(Node& root, const ems::Transaction& tx);
// A note for every tax type of the tax table with tiers that no rate of
// root names: its tiers have no place in the document.
std::vector<Note> unusedTaxTypes(const Node& root, const ems::Transaction& tx);
// Whether these steps read that field of that kind.
bool readByProfileRates(std::string_view kind, std::string_view field);

}  // namespace bms
