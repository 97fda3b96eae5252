// The BMS schema order: for every complex type of the estimate message its
// child elements in sequence order, each with its type (complex children),
// whether it is required and its code list (leaves that take codes). It
// decides which elements a document may hold, which codes they may carry and
// the order in which they are written. Parsed once from the embedded
// "schema_order.json"; a damaged copy stops the program.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bms {

struct schemaChild {
  std::string Name;               // "n"
  std::string Type;               // "t": empty for a leaf
  bool Req = false;               // "r"
  std::vector<std::string> Enum;  // "e": empty when the leaf takes free text
};

struct schemaOrder {
  std::map<std::string, std::string> Roots;                     // root element -> type
  std::map<std::string, std::vector<schemaChild>> Types;        // type -> children

  // The children of a type; empty for a type the document does not define.
  const std::vector<schemaChild>& Children(std::string_view type) const;
};

// Parses a schema order document; errors read "bms: schema_order.json: ...".
base::Result<schemaOrder> parseSchemaOrder(std::string_view text);

// The embedded schema order, parsed on first use. A failure is fatal: the
// message goes to standard error and the process ends with status 1.
const schemaOrder& embeddedSchemaOrder();

}  // namespace bms
