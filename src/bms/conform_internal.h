// The steps of the conformance pipeline, exposed for their tests. The typed
// check and the sort take the schema order as a parameter so that tests can
// run them over a small hand-written schema; the pipeline passes the
// embedded one. None of these fails: a problem becomes a note (severity
// "warn") and the element concerned is left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bms/conform.h"
#include "bms/node.h"
#include "bms/note.h"
#include "bms/schema_order.h"

namespace bms {

// The pipeline over a given schema order.
NoteList conformWith(Node& root, const schemaOrder& schema, const FieldOf& fieldOf = {});
// The same, its notes appended to notes.
void conformWith(Node& root, const schemaOrder& schema, const FieldOf& fieldOf, NoteList& notes);

// What the typed check's notes say beyond the element path: the EMS field
// of a value and, inside a damage line, "line N: ".
struct TypedContext {
  FieldOf fieldOf;
  std::string line;
  // Whether the element whose children are checked may itself be left out.
  bool optional = false;
};

// Replaces the element's whole text by the fixed BMS code for it
// (CommQualifier "EA" becomes "EM", and so on); other texts stay.
void recode(Node& e);
// Removes the children that cannot carry data: a Communications block
// without phone, e-mail, address or messaging, an IDInfo without IDNum.
void dropHollow(Node& e);

// Keeps only the children of e that type declares, with valid codes
// (normalised where fixCode finds one), and leaves out optional blocks
// that lack a required child; recurses into every complex child. Notes
// name the element path below path (path + "/" + name). Each list checked
// ends in new room of its size.
void conformTyped(Node& e, const schemaOrder& schema, std::string_view type, const std::string& path,
                  NoteList& notes, const TypedContext& ctx = {});
// The first required child of type that e has none of; nullopt when none.
std::optional<std::string> missingRequired(const Node& e, const schemaOrder& schema, std::string_view type);
// Every value below e as "Sub/Name \"text\" (KIND.FIELD)", the EMS field
// where the mapping fills that path (path + "/" + Sub/Name) from one.
void heldValues(const Node& e, const std::string& rel, const std::string& path, const TypedContext& ctx,
                std::vector<std::string>& out);
// "A", "A and B", "A, B and C".
std::string joined(const std::vector<std::string>& names);
// Every required child of type that e has none of, in the type's order.
std::vector<std::string> missingAll(const Node& e, const schemaOrder& schema, std::string_view type);
// The code text stands for: without leading zeros, upper-cased, or trimmed
// and upper-cased, in that order; nullopt when none of them is a code.
std::optional<std::string> fixCode(std::string_view text, const std::vector<std::string>& codes);
bool contains(const std::vector<std::string>& codes, std::string_view text);
// Whether text is a code of some entry of that name carrying a code list.
bool inEnum(const schemaOrder& schema, std::string_view name, std::string_view text);
// Sorts e's children stably into type's order (undeclared names last, in
// their order), then every declared complex child by its own type.
void orderBy(Node& e, const schemaOrder& schema, std::string_view type);

// Sets block/name to value only when value is not empty.
void set(Node& block, std::string_view name, const std::string& value);

}  // namespace bms
