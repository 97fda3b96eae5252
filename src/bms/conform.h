// The conformance steps that follow the mapping: the subtotals rebuilt from
// the EMS subtotal records, and the pipeline that makes the tree follow BMS.
// Each changes the tree in place and returns its notes (severity "warn").
#pragma once

#include <string_view>
#include <vector>

#include "bms/node.h"
#include "bms/note.h"
#include "ems/transaction.h"

namespace bms {

std::vector<Note> subtotals(Node& root, const ems::Transaction& tx);
// Adds to every labour, parts and other-charges total that states its tax
// the tax by type and tier that the rate of its type gives (TotalTaxInfo);
// a note for each total whose tax the rates do not give.
std::vector<Note> taxTotals(Node& root);
// Whether subtotals reads that field of that kind.
bool readBySubtotals(std::string_view kind, std::string_view field);
// The points of impact one per code (EMS lists the secondary ones in one
// field), translated where the export is EMS 2.0x.
std::vector<Note> impactPoints(Node& root, const ems::Transaction& tx);
std::vector<Note> conform(Node& root);

}  // namespace bms
