// The printable rendering of a converted document: one self-contained HTML
// page with the transaction's identity, the conversion's counters, every
// note and the whole element tree, for a person to read or print to PDF.
// Personal data on the page can be masked by a function the caller hands
// in; the XML is never masked. Every text on the page is escaped.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "bms/writer.h"

namespace bms {

// Gives the text to show for a value of the named field: an EMS field name
// ("RO_ID") or the element name of a tree leaf ("LastName"). Must be safe
// to call from the rendering task.
using MaskFunc = std::function<std::string(std::string_view field, std::string_view value)>;

// Writes the page. An empty mask shows every value as it is. Gives no
// error: callers render into memory and store the bytes afterwards.
void WriteHTML(const Document& doc, std::ostream& out, const MaskFunc& mask = nullptr);

// An element and its subtree, two blanks of indentation per depth.
void writeTreeHTML(std::ostream& out, const Node& n, int depth, const MaskFunc& mask);

// "CCC (C)" and the like for the trimmed, upper-cased one-letter code;
// empty for a blank code; any other code exactly as passed.
std::string vendorName(std::string_view code);

// The tree names its leaves as BMS does (LastName) while the masker judges
// EMS field names (OWNR_LN): a leaf name that carries personal data gives an
// EMS field of the same kind, any other name comes back unchanged. A
// masking function built on the EMS masker looks leaf names up here.
std::string maskingField(std::string_view element);

// "&", "'", "<", ">" and '"' as HTML character references.
std::string htmlEscape(std::string_view text);

}  // namespace bms
