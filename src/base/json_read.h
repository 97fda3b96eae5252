// Reading JSON documents the way Go's encoding/json reads them into records:
// object keys match a field's name exactly first and then without regard to
// case, unknown keys are ignored unless the record is read strictly, JSON
// null leaves a field as it was (its zero value in a fresh record), and text
// after the value is an error. Parse errors read like Go's ("unexpected end
// of JSON input", "invalid character 'x' after top-level value"); a value of
// the wrong kind names the key it sits at and what it should be:
// `"spoolMaxMb" must be a whole number, not "abc"`.
//
//   auto doc = ParseJson(text);
//   if (!doc) return Fail(Wrap(doc.error(), "config.json"));
//   JsonObjectReader r(*doc);
//   r.Read("exportDir", &cfg.export_dir);
//   r.Read("retries", &cfg.retries);
//   r.Read("proxy", [&](const JsonValue& v) { return readProxy(v, &cfg.proxy); });
//   if (auto st = r.Finish(); !st) return st;
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/gotime.h"

namespace base {

class JsonValue {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, JsonValue>;

  JsonValue() = default;
  static JsonValue MakeBool(bool b);
  // text is the number exactly as the document spells it.
  static JsonValue MakeNumber(std::string text);
  static JsonValue MakeString(std::string s);
  static JsonValue MakeArray(std::vector<JsonValue> items);
  static JsonValue MakeObject(std::vector<Member> members);

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::kNull; }
  // The kind's name: "string", "number", "bool", "array", "object", "null".
  std::string_view KindName() const;

  // Typed getters; a wrong kind gives a JsonValueError
  // ("the document must be a whole number, not \"7\"").
  Result<std::string> GetString() const;
  Result<int64_t> GetInt() const;    // whole numbers only, within int64
  Result<uint64_t> GetUint() const;
  Result<double> GetDouble() const;
  Result<bool> GetBool() const;
  Result<std::vector<JsonValue>> GetArray() const;
  // Members in document order; a repeated key appears each time.
  Result<std::vector<Member>> GetMembers() const;
  // The number's own text ("1e3"), empty for other types.
  const std::string& NumberText() const { return type_ == Type::kNumber ? text_ : empty(); }

  // For an object: the member named key exactly, else the last one whose
  // name equals key without regard to case, else null.
  const JsonValue* Find(std::string_view key) const;

 private:
  static const std::string& empty();
  Result<void> wantType(Type t, std::string_view want) const;

  Type type_ = Type::kNull;
  bool bool_ = false;
  std::string text_;  // string value, or number text
  std::shared_ptr<const std::vector<JsonValue>> items_;
  std::shared_ptr<const std::vector<Member>> members_;
};

// A value that is not what its place in the document wants. path is where
// it sits, member keys joined by dots and list items by their index
// ("spoolMaxMb", "entries[2].attempts"), empty for the whole document; want
// and found are worded for a person ("a whole number", "\"abc\"", "a list").
// The error's message is Message() of this record.
struct JsonValueError {
  std::string path;
  std::string want;
  std::string found;

  // `"spoolMaxMb" must be a whole number, not "abc"`, and for the whole
  // document "the document must be an object, not a list".
  std::string Message() const;
};

// The error for v where `want` was wanted; v is shown as found (long texts
// cut short).
Error JsonWrongValue(const JsonValue& v, std::string want);
// err as it reads from the value that holds the failing one: at its member
// key, or at its item index. Any other error comes back unchanged.
Error JsonErrorAtMember(const Error& err, std::string_view key);
Error JsonErrorAtItem(const Error& err, size_t index);

// Parses one JSON document; only white space may follow the value. Nesting
// deeper than 10000 levels is refused ("exceeded max depth").
Result<JsonValue> ParseJson(std::string_view text);

// Key matching without regard to case (Unicode simple folding, as Go).
bool JsonKeyEqualFold(std::string_view a, std::string_view b);

// Typed reads of one value into a field; null leaves *out untouched. Each
// failure is a JsonValueError.
Outcome ReadJson(const JsonValue& v, std::string* out);
Outcome ReadJson(const JsonValue& v, int64_t* out);
Outcome ReadJson(const JsonValue& v, int* out);
Outcome ReadJson(const JsonValue& v, uint64_t* out);
Outcome ReadJson(const JsonValue& v, double* out);
Outcome ReadJson(const JsonValue& v, bool* out);
// An RFC 3339 text, fraction optional.
Outcome ReadJson(const JsonValue& v, Time* out);
template <class T>
Outcome ReadJson(const JsonValue& v, std::optional<T>* out);
template <class T>
Outcome ReadJson(const JsonValue& v, std::vector<T>* out);
template <class T>
Outcome ReadJson(const JsonValue& v, std::map<std::string, T>* out);

// Reads the members of one object into a record's fields. Errors are kept,
// the first one wins (placed at its key), and reading goes on as Go's
// decoder does; Finish reports it, or in strict mode `unknown key "k"` for a
// key that no Read asked for.
class JsonObjectReader {
 public:
  // Keeps its own (cheap, shared) copy of v. A v that is not an object is
  // an error reported by Finish (null reads as an empty object).
  explicit JsonObjectReader(const JsonValue& v, bool strict = false);

  // The member for key (see JsonValue::Find), or null; marks key as known.
  // The pointer stays valid as long as the reader.
  const JsonValue* Find(std::string_view key);

  template <class T>
  JsonObjectReader& Read(std::string_view key, T* out) {
    const JsonValue* v = Find(key);
    if (v && !v->IsNull()) keep(key, ReadJson(*v, out));
    return *this;
  }
  // For nested records: fn runs for a present, non-null member.
  JsonObjectReader& Read(std::string_view key, const std::function<Outcome(const JsonValue&)>& fn);

  Outcome Finish() const;

 private:
  void keep(std::string_view key, Outcome st);

  JsonValue v_;
  bool strict_;
  std::vector<std::string> known_;
  std::optional<Error> err_;
};

template <class T>
Outcome ReadJson(const JsonValue& v, std::optional<T>* out) {
  if (v.IsNull()) return {};
  T value{};
  if (out->has_value()) value = **out;
  if (auto st = ReadJson(v, &value); !st) return st;
  *out = std::move(value);
  return {};
}

template <class T>
Outcome ReadJson(const JsonValue& v, std::vector<T>* out) {
  if (v.IsNull()) return {};
  auto items = v.GetArray();
  if (!items) return Fail(items.error());
  std::vector<T> result(items->size());
  for (size_t i = 0; i < items->size(); i++)
    if (auto st = ReadJson((*items)[i], &result[i]); !st) return Fail(JsonErrorAtItem(st.error(), i));
  *out = std::move(result);
  return {};
}

template <class T>
Outcome ReadJson(const JsonValue& v, std::map<std::string, T>* out) {
  if (v.IsNull()) return {};
  auto members = v.GetMembers();
  if (!members) return Fail(members.error());
  std::map<std::string, T> result;
  for (const auto& [k, item] : *members)
    if (auto st = ReadJson(item, &result[k]); !st) return Fail(JsonErrorAtMember(st.error(), k));
  *out = std::move(result);
  return {};
}

}  // namespace base
