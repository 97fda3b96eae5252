/*
 * Parses the schema order from its embedded JSON text on first use and hands out one shared copy,
 * with each child entry read from the short keys n, t, r and e. Every root and child name is
 * passed to KeepElementName before the order is returned.
 */
#include "bms/schema_order.h"

#include <cstdio>
#include <cstdlib>

#include "base/json_read.h"
#include "bms/element_name.h"
#include "embedded/schema_order.h"

namespace bms {

base::Outcome ReadJson(const base::JsonValue& v, schemaChild* c) {
  base::JsonObjectReader in(v);
  in.Read("n", &c->Name).Read("t", &c->Type).Read("r", &c->Req).Read("e", &c->Enum);
  return in.Finish();
}

const std::vector<schemaChild>& schemaOrder::Children(std::string_view type) const {
  // A static empty list keeps the returned reference valid for an unknown type.
  static const std::vector<schemaChild> none;
  auto it = Types.find(std::string(type));
  return it == Types.end() ? none : it->second;
}

base::Result<schemaOrder> parseSchemaOrder(std::string_view text) {
  auto fail = [](const base::Error& cause) { return base::Fail(base::Wrap(cause, "bms: schema_order.json")); };
  auto doc = base::ParseJson(text);
  if (!doc) return fail(doc.error());
  schemaOrder s;
  base::JsonObjectReader in(*doc);
  in.Read("roots", &s.Roots).Read("types", &s.Types);
  if (auto st = in.Finish(); !st) return fail(st.error());
  return s;
}

const schemaOrder& embeddedSchemaOrder() {
  // The language runs this lambda once, even when first calls overlap.
  static const schemaOrder order = [] {
    auto parsed = parseSchemaOrder(embedded::schema_order());
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().Message().c_str());
      std::exit(1);
    }
    // Every root name and every child name of every type go to KeepElementName.
    for (const auto& [root, type] : parsed->Roots) KeepElementName(root);
    for (const auto& [type, children] : parsed->Types)
      for (const schemaChild& c : children) KeepElementName(c.Name);
    return std::move(*parsed);
  }();
  return order;
}

}  // namespace bms
