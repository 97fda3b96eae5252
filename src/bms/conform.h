// The conformance steps that follow the mapping: the subtotals rebuilt from
// the EMS subtotal records, and the pipeline that makes the tree follow BMS.
// Each changes the tree in place and returns its notes (severity "warn").
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bms/node.h"
#include "bms/note.h"
#include "ems/transaction.h"

namespace bms {

std::vector<Note> subtotals(Node& root, const ems::Transaction& tx);
// A note for each grand total of the conformed tree (the gross total and
// the total tax) that its subtotals do not add up to; the estimate's own
// totals stay as they are.
std::vector<Note> grandTotals(const Node& root);
// Adds to every labour, parts and other-charges total that states its tax
// the tax by type and tier that the rate of its type gives (TotalTaxInfo);
// a note for each total whose tax the rates do not give.
std::vector<Note> taxTotals(Node& root);
// The BMS total type of an EMS subtotal code that BMS spells otherwise
// (PAS, PAT, OTHW); any other code as it is.
std::string recodeTotalType(std::string code);
// Whether subtotals reads that field of that kind.
bool readBySubtotals(std::string_view kind, std::string_view field);
// The points of impact one per code (EMS lists the secondary ones in one
// field), translated where the export is EMS 2.0x.
std::vector<Note> impactPoints(Node& root, const ems::Transaction& tx);
// The EMS field ("AD1.LOSS_DESC") the mapping fills an element path
// ("/ClaimInfo/LossInfo/Facts/LossDesc") from; empty when none. The typed
// check names it beside each value it leaves out.
using FieldOf = std::function<std::string(std::string_view path)>;
NoteList conform(Node& root, const FieldOf& fieldOf = {});
// The same, its notes appended to notes: a long estimate's notes run to
// hundreds of thousands, and a list of their own beside the document's
// doubled the room they took.
void conform(Node& root, const FieldOf& fieldOf, NoteList& notes);

}  // namespace bms
