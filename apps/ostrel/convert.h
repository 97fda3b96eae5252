// Pieces of the convert command that its tests reach directly.
#pragma once

#include <ostream>

#include "bms/writer.h"

namespace ostrel {

// The first five warnings and errors of the document, in its order, then
// how many more there are; information notes are not shown.
void printNotes(const bms::Document& doc, std::ostream& out);

}  // namespace ostrel
