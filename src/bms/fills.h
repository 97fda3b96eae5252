// Codes BMS requires beside data that EMS left blank or gave in a form BMS
// has no code for. Without them the typed check would leave out the whole
// block and its data with it: a labour line for a blank labour type, a
// deductible for a blank status. Each code is the one the estimate's own
// facts give where they give one, else the list's code for what is not
// further known; every fill is noted with the EMS field, its value and the
// line. The types of parts and charges are the subtotals' (lineTypes).
#pragma once

#include <vector>

#include "bms/conform.h"
#include "bms/node.h"
#include "bms/note.h"
#include "ems/transaction.h"

namespace bms {

// The line block of LIN record r, as the mapping filled it.
// A block the line rules remove as carrying nothing has its values named
// in a note (fieldOf names their EMS fields).
std::vector<Note> lineFills(Node& line, const ems::Transaction& tx, const ems::Record& r,
                            const FieldOf& fieldOf = {});
// The claim's blocks under root, as the mapping filled them.
std::vector<Note> claimFills(Node& root);

}  // namespace bms
