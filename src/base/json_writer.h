// JSON text written byte for byte as Go's encoding/json writes it: keys in the
// order the caller writes them, map keys sorted, Go's escaping (`<` as \u003c,
// invalid UTF-8 as \ufffd), Go's number forms, and the layout of
// json.MarshalIndent(v, "", indent) or, with an empty indent, json.Marshal.
// Writing never fails and never throws.
//
//   JsonWriter w("  ");
//   w.BeginObject();
//   w.Field("name", name);                 // always
//   w.FieldWhenSet("expiry", expiry);      // std::optional: absent, no key
//   w.FieldWhenNotEmpty("tags", tags);     // omits false, 0, "", [], {}
//   w.EndObject();
//   std::string text = w.Take();           // no final newline, as Go
//
// Values handled by Value(): bool, integers, reals, texts, std::optional
// (absent writes null), sequences (a list; a missing list is an absent
// std::optional and writes null, an empty one []), maps with text keys
// (sorted), times (any type with FormatRFC3339Nano()), records (any type with
// a `void WriteJson(JsonWriter&) const` member) and JsonRaw.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/duration.h"

namespace base {

// A value already in JSON form (Go's json.RawMessage). As Go does, it is
// laid out like the rest of the document and its strings are escaped the
// same way; REQUIRES: text is valid JSON.
struct JsonRaw {
  std::string text;
};

// Appends s to out as a JSON string in Go's form, quotes included.
void AppendJsonString(std::string& out, std::string_view s);
// Go's encoding/json form of a float64: shortest digits, exponent form only
// below 1e-6 or from 1e21 on ("1e-7", "1e+21"). NaN and infinities, which Go
// refuses to encode, give "null" so the document stays readable.
std::string FormatJsonNumber(double v);

class JsonWriter;

template <class T>
concept JsonRecord = requires(const T& t, JsonWriter& w) { t.WriteJson(w); };
template <class T>
concept JsonTime = requires(const T& t) {
  { t.FormatRFC3339Nano() } -> std::convertible_to<std::string>;
};

class JsonWriter {
 public:
  // indent is "  ", " " or "" (no layout at all).
  explicit JsonWriter(std::string_view indent = "") : indent_(indent) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // REQUIRES: inside an object, and a value follows.
  JsonWriter& Key(std::string_view key);

  JsonWriter& String(std::string_view s);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  JsonWriter& Double(double v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // An already-encoded value, laid out and escaped as the rest (see JsonRaw).
  JsonWriter& Raw(std::string_view json);
  // A duration as its text ("30m0s") or as whole nanoseconds.
  JsonWriter& DurationText(Duration d) { return String(FormatDuration(d)); }
  JsonWriter& DurationNanos(Duration d) { return Int(d.count()); }

  template <class T>
  JsonWriter& Value(const T& v);

  // "key": value, always written.
  template <class T>
  JsonWriter& Field(std::string_view key, const T& v) {
    Key(key);
    return Value(v);
  }
  // Written only when the optional holds a value.
  template <class T>
  JsonWriter& FieldWhenSet(std::string_view key, const std::optional<T>& v) {
    if (v) Field(key, *v);
    return *this;
  }
  // Go's omitempty: left out for false, 0, "", an empty list or map and an
  // absent optional; records and times are never empty.
  template <class T>
  JsonWriter& FieldWhenNotEmpty(std::string_view key, const T& v) {
    if (!IsEmpty(v)) Field(key, v);
    return *this;
  }

  template <class T>
  static bool IsEmpty(const T& v);

  // The text written so far.
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  struct Frame {
    bool object;
    int count;
  };
  void beforeValue();
  void newline();
  JsonWriter& open(char c, bool object);
  JsonWriter& close(char c);
  void appendEncodedString(std::string_view s);

  std::string indent_;
  std::string out_;
  std::vector<Frame> stack_;
  bool after_key_ = false;
};

namespace json_detail {
template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
template <class T>
concept TextMap = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  requires std::convertible_to<const typename T::key_type&, std::string_view>;
};
template <class T>
concept Text = std::convertible_to<const T&, std::string_view>;
}  // namespace json_detail

template <class T>
JsonWriter& JsonWriter::Value(const T& v) {
  if constexpr (std::same_as<T, bool>) {
    return Bool(v);
  } else if constexpr (std::integral<T> && std::is_signed_v<T>) {
    return Int(v);
  } else if constexpr (std::integral<T>) {
    return Uint(v);
  } else if constexpr (std::floating_point<T>) {
    return Double(v);
  } else if constexpr (std::same_as<T, JsonRaw>) {
    return Raw(v.text);
  } else if constexpr (json_detail::Text<T>) {
    return String(std::string_view(v));
  } else if constexpr (json_detail::isOptional<T>::value) {
    if (!v) return Null();
    return Value(*v);
  } else if constexpr (JsonTime<T>) {
    return String(v.FormatRFC3339Nano());
  } else if constexpr (JsonRecord<T>) {
    v.WriteJson(*this);
    return *this;
  } else if constexpr (json_detail::TextMap<T>) {
    std::vector<const typename T::value_type*> items;
    for (const auto& kv : v) items.push_back(&kv);
    // Go sorts by the keys' bytes; std::string compares bytes unsigned.
    std::sort(items.begin(), items.end(), [](auto* a, auto* b) {
      return std::string_view(a->first) < std::string_view(b->first);
    });
    BeginObject();
    for (auto* kv : items) Field(std::string_view(kv->first), kv->second);
    return EndObject();
  } else {
    static_assert(std::ranges::range<T>, "no JSON form for this type");
    BeginArray();
    for (const auto& item : v) Value(item);
    return EndArray();
  }
}

template <class T>
bool JsonWriter::IsEmpty(const T& v) {
  if constexpr (std::same_as<T, bool>) {
    return !v;
  } else if constexpr (std::integral<T> || std::floating_point<T>) {
    return v == 0;
  } else if constexpr (std::same_as<T, JsonRaw>) {
    return v.text.empty();
  } else if constexpr (json_detail::Text<T>) {
    return std::string_view(v).empty();
  } else if constexpr (json_detail::isOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (JsonTime<T> || JsonRecord<T>) {
    return false;
  } else {
    return std::ranges::empty(v);
  }
}

}  // namespace base
