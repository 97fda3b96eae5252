#include "dbf/typed_value.h"

#include <ostream>

#include "base/gofmt.h"

namespace dbf {

std::string TypedValue::String() const {
  switch (kind_) {
    case Kind::None: return "<nil>";
    case Kind::Text:
    case Kind::Memo: return AsText();
    case Kind::Int: return std::to_string(AsInt());
    case Kind::Real: return AsDecimal().empty() ? base::FormatReal(AsReal()) : AsDecimal();
    case Kind::Bool: return AsBool() ? "true" : "false";
    case Kind::Time: return AsTime().String();
  }
  return "";
}

void PrintTo(const TypedValue& v, std::ostream* os) {
  static const char* kNames[] = {"none", "text", "int", "real", "bool", "time", "memo"};
  *os << kNames[static_cast<int>(v.kind())] << "(" << v.String() << ")";
}

}  // namespace dbf
