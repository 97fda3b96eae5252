// The printable rendering of a converted document: one self-contained HTML
// page with the transaction's identity, the conversion's counters, every
// note and the whole element tree, for a person to read or print to PDF.
// Personal data on the page can be masked by a function the caller hands
// in; the XML is never masked. Every text on the page is escaped.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "bms/writer.h"
#include "ems/redactor.h"

namespace bms {

// Gives the text to show for a value of the named field: an EMS field name
// ("RO_ID"), the element name of a tree leaf ("LastName"), or for a value
// that a note quotes as it was read from a table, the column as
// "KIND.FIELD" ("AD1.PAY_AMT"). Must be safe to call from the rendering
// task.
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
// EMS field names (OWNR_LN): a leaf name that the estimate mapping fills
// from a field the masker classifies gives that field, any other name comes
// back unchanged. Found from the mapping, so a row added there is covered.
std::string maskingField(std::string_view element);

// The masking function of a rendering under the EMS masker: a "KIND.FIELD"
// column goes to the masker's Column, so a value that a column's name and
// declaration say nothing of is judged by what it looks like; any other
// name goes through maskingField, then the masker's String. None for no
// masker.
MaskFunc MaskingFunction(std::shared_ptr<const ems::Redactor> redactor);

// A note's message as shown under mask: notes quote the values they could
// not place beside the EMS field each came from ("text" (AD1.PAYEE_NMS), or
// LIN.TAX_PART holds "text"), and such a value is shown as mask shows it
// for that column, named "KIND.FIELD". A quoted text with no field beside
// it is a code or a name of ours.
std::string MaskNote(const MaskFunc& mask, std::string_view message);

// "&", "'", "<", ">" and '"' as HTML character references.
std::string htmlEscape(std::string_view text);

}  // namespace bms
