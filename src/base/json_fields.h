// A record's JSON members as one table that both writes and reads them, so
// no key can be written without being read back, nor read under another
// name than the one written. Members are written in table order, with the
// writer's rules (JsonWriter) and read with the reader's (JsonObjectReader).
//
//   const base::JsonFields<State>& stateFields() {
//     static const base::JsonFields<State> fields{
//         base::JsonField("version", &State::Version),
//         base::JsonField("exitCode", &State::ExitCode, base::JsonOmit::kEmpty),
//         base::JsonField<State>("interval", writeInterval, readInterval),
//     };
//     return fields;
//   }
//   void State::WriteJson(base::JsonWriter& w) const { stateFields().Write(w, *this); }
//   base::JsonObjectReader r(doc);
//   stateFields().Read(r, &state);
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "base/json_writer.h"

namespace base {

enum class JsonOmit {
  kNever,  // always written
  kEmpty,  // Go's omitempty: left out for false, 0, "", [], {} and an absent optional
  kUnset,  // an std::optional member: left out when absent, else its value
};

// One member of a record: its key, how it is written (nothing, or the key
// and its value) and how a present, non-null value is read.
template <class T>
struct JsonFieldOf {
  std::string_view key;
  std::function<void(JsonWriter&, std::string_view key, const T&)> write;
  std::function<Outcome(const JsonValue&, T*)> read;
  // read sees a null value too, and its error is reported as it stands,
  // ahead of the reader's (see JsonFields::Read).
  bool seesNull = false;
};

// A member stored in a field of the record, read with ReadJson.
template <class T, class M>
JsonFieldOf<T> JsonField(std::string_view key, M T::*member, JsonOmit omit = JsonOmit::kNever) {
  JsonFieldOf<T> f;
  f.key = key;
  switch (omit) {
    case JsonOmit::kNever:
      f.write = [member](JsonWriter& w, std::string_view k, const T& r) { w.Field(k, r.*member); };
      break;
    case JsonOmit::kEmpty:
      f.write = [member](JsonWriter& w, std::string_view k, const T& r) { w.FieldWhenNotEmpty(k, r.*member); };
      break;
    case JsonOmit::kUnset:
      f.write = [member](JsonWriter& w, std::string_view k, const T& r) {
        if constexpr (json_detail::isOptional<M>::value)
          w.FieldWhenSet(k, r.*member);
        else
          w.Field(k, r.*member);
      };
      break;
  }
  f.read = [member](const JsonValue& v, T* r) { return ReadJson(v, &(r->*member)); };
  return f;
}

// A member with a form of its own (a duration as nanoseconds, a nested map).
template <class T>
JsonFieldOf<T> JsonField(std::string_view key, std::function<void(JsonWriter&, std::string_view key, const T&)> write,
                         std::function<Outcome(const JsonValue&, T*)> read, bool seesNull = false) {
  return {key, std::move(write), std::move(read), seesNull};
}

template <class T>
class JsonFields {
 public:
  JsonFields(std::initializer_list<JsonFieldOf<T>> fields) : fields_(fields) {}

  // The record as one object.
  void Write(JsonWriter& w, const T& record) const {
    w.BeginObject();
    WriteMembers(w, record);
    w.EndObject();
  }
  // The members alone, inside an object the caller has begun.
  void WriteMembers(JsonWriter& w, const T& record) const {
    for (const auto& f : fields_) f.write(w, f.key, record);
  }
  // Reads every member the table names. Errors are kept by r, whose Finish
  // reports them, except those of fields that see null: the first of those
  // is returned, and once one failed the others are not read.
  Outcome Read(JsonObjectReader& r, T* record) const {
    Outcome own;
    for (const auto& f : fields_) {
      if (!f.seesNull) {
        r.Read(f.key, [&](const JsonValue& v) { return f.read(v, record); });
      } else if (const JsonValue* v = r.Find(f.key); v && own) {
        own = f.read(*v, record);
      }
    }
    return own;
  }
  // Reads an object that holds only this record: the first error of a field
  // that sees null, else the reader's.
  Outcome Read(const JsonValue& v, T* record, bool strict = false) const {
    JsonObjectReader r(v, strict);
    if (auto st = Read(r, record); !st) return st;
    return r.Finish();
  }

 private:
  std::vector<JsonFieldOf<T>> fields_;
};

}  // namespace base
