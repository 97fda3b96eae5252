// The types of the damage lines whose type EMS does not give: a charge
// line (EMS says only whether a miscellaneous amount is sublet) and a part
// line with a blank part type. A receiver adds up each type's lines against
// that type's subtotal, so a type is never guessed: a line gets the type of
// the subtotal it belongs to where the estimate's own subtotals tell it,
// and otherwise a note says that its type is not known and names the
// values that leave the document with it.
#pragma once

#include <vector>

#include "bms/conform.h"
#include "bms/node.h"
#include "bms/note.h"

namespace bms {

// Runs on the mapped tree after the subtotals are rebuilt (it reads the
// labour, parts and other-charges blocks of RepairTotalsInfo). A line
// belongs to a subtotal when, of all the ways to give every untyped line
// one subtotal of its kind and taxability so that the lines of each
// subtotal (with those already of its type) add up to its amount, all
// that leave the fewest lines without one give it the same.
std::vector<Note> lineTypes(Node& root, const FieldOf& fieldOf = {});

}  // namespace bms
