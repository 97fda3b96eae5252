#include "bms/convert.h"

#include <sstream>
#include <utility>

namespace bms {

base::Result<Converted> Convert(const Writer& w, const ems::Transaction& tx, std::string_view stem, bool html,
                                const MaskFunc& mask) {
  auto doc = w.Write(tx);
  if (!doc) return base::Fail(doc.error());
  Converted c;
  c.doc = std::move(*doc);
  std::ostringstream xml;
  if (auto st = c.doc.Root.WriteXML(xml); !st) return base::Fail(st.error());
  c.xml = std::move(xml).str();
  if (html) {
    std::ostringstream page;
    WriteHTML(c.doc, page, mask);
    c.page = std::move(page).str();
  }
  c.name = std::string(stem) + "-" + c.doc.Written.Local().Format("20060102-150405");
  return c;
}

}  // namespace bms
