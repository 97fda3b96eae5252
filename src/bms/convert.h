// One conversion of a read EMS transaction into what the agent keeps of it:
// the BMS document, its XML, the printable page when asked for, and the
// output name the files are written under. The service, the convert command
// and the window's conversions all come through here, so an error of the
// conversion reaches each of them as the same value.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "bms/render.h"
#include "bms/writer.h"
#include "ems/transaction.h"

namespace bms {

struct Converted {
  Document doc;      // doc.Source points at the transaction converted
  std::string xml;   // the root without a style sheet
  std::string page;  // the rendering; empty unless asked for
  std::string name;  // stem + "-" + the conversion's local time "20060102-150405"; no suffix
};

// Writes the document with w, then its XML and, with html, its page (masked
// by mask; the XML never is). Fails when the writer or the XML does; then
// nothing of the conversion is usable. REQUIRES: tx outlives the result.
base::Result<Converted> Convert(const Writer& w, const ems::Transaction& tx, std::string_view stem, bool html,
                                const MaskFunc& mask = nullptr);

}  // namespace bms
