// Pieces of the convert command that its tests reach directly.
#pragma once

#include <ostream>

#include "bms/render.h"
#include "bms/writer.h"

namespace ostrel {

// The first five warnings and errors of the document, in its order, then
// how many more there are; information notes are not shown. The values
// the notes quote are shown as mask shows their fields.
void printNotes(const bms::Document& doc, std::ostream& out, const bms::MaskFunc& mask = nullptr);

}  // namespace ostrel
