/*
 * Checks JsonWriter and its free helpers against Go's encoding/json output. That covers indented
 * layout, which empty values FieldWhenNotEmpty drops, string escaping, number text, key order,
 * durations and raw values. A type takes part by giving a WriteJson method that drives the writer
 * with BeginObject, Field and EndObject. Passing such a value to Value or Field calls it. The
 * write helper builds a fresh writer for each call.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <unordered_map>

namespace base {
namespace {

// Stands in for a time: anything with FormatRFC3339Nano writes as text.
struct FakeTime {
  std::string text;
  std::string FormatRFC3339Nano() const { return text; }
};

struct Inner {
  int64_t n = 0;
  // With n at zero the field is dropped and the object prints as {}.
  void WriteJson(JsonWriter& w) const {
    w.BeginObject();
    w.FieldWhenNotEmpty("n", n);
    w.EndObject();
  }
};

// Covers each way a field can be empty: an unset optional list, an empty list, a map, a nested
// record, and an optional time written only when set.
struct Record {
  std::string name;
  std::optional<std::vector<std::string>> tags;
  std::vector<int> empty_list;
  std::map<std::string, int> counts;
  Inner inner;
  std::optional<FakeTime> expiry;
  void WriteJson(JsonWriter& w) const {
    w.BeginObject();
    w.Field("name", name);
    w.Field("tags", tags);
    w.Field("emptyList", empty_list);
    w.Field("counts", counts);
    w.Field("inner", inner);
    w.FieldWhenSet("expiry", expiry);
    w.EndObject();
  }
};

std::string write(const Record& r, std::string_view indent) {
  JsonWriter w(indent);
  w.Value(r);
  // Take hands back the built text. The indent string is repeated once per nesting level.
  return w.Take();
}

TEST(JsonWriter, LayoutMatchesMarshalIndent) {
  // Map keys come out sorted, so b then a in the source prints a first. The unset tags prints
  // null, while the empty list prints [].
  Record r{"a", std::nullopt, {}, {{"b", 2}, {"a", 1}}, {}, FakeTime{"2026-05-01T10:00:00.5Z"}};
  EXPECT_EQ(write(r, "  "),
            "{\n"
            "  \"name\": \"a\",\n"
            "  \"tags\": null,\n"
            "  \"emptyList\": [],\n"
            "  \"counts\": {\n"
            "    \"a\": 1,\n"
            "    \"b\": 2\n"
            "  },\n"
            "  \"inner\": {},\n"
            "  \"expiry\": \"2026-05-01T10:00:00.5Z\"\n"
            "}");
  r.tags = std::vector<std::string>{"x", "y"};
  r.expiry.reset();
  r.counts.clear();
  // One space per level. An empty indent gives compact output with no space after colons.
  EXPECT_EQ(write(r, " "),
            "{\n \"name\": \"a\",\n \"tags\": [\n  \"x\",\n  \"y\"\n ],\n \"emptyList\": [],\n"
            " \"counts\": {},\n \"inner\": {}\n}");
  EXPECT_EQ(write(r, ""), R"({"name":"a","tags":["x","y"],"emptyList":[],"counts":{},"inner":{}})");
}

TEST(JsonWriter, WhenNotEmptyDropsZeroValuesOnly) {
  // Dropped: false, 0, 0.0, empty text, an empty list, an empty map and an unset optional. Kept:
  // -1, an optional holding 0, an empty record and a year-one time.
  JsonWriter w;
  w.BeginObject();
  w.FieldWhenNotEmpty("f", false).FieldWhenNotEmpty("t", true);
  w.FieldWhenNotEmpty("z", 0).FieldWhenNotEmpty("n", -1);
  w.FieldWhenNotEmpty("d", 0.0).FieldWhenNotEmpty("s", std::string());
  w.FieldWhenNotEmpty("l", std::vector<int>{}).FieldWhenNotEmpty("m", std::map<std::string, int>{});
  w.FieldWhenNotEmpty("o", std::optional<int>()).FieldWhenNotEmpty("o0", std::optional<int>(0));
  w.FieldWhenNotEmpty("rec", Inner{}).FieldWhenNotEmpty("time", FakeTime{"0001-01-01T00:00:00Z"});
  w.FieldWhenSet("unset", std::optional<FakeTime>());
  w.EndObject();
  EXPECT_EQ(w.str(), R"({"t":true,"n":-1,"o0":0,"rec":{},"time":"0001-01-01T00:00:00Z"})");
}

TEST(JsonWriter, EscapesAsGo) {
  struct {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x9A\x97", "\"caf\xC3\xA9 \xF0\x9F\x9A\x97\""},
      {"bad\xFF\xC3(", R"("bad\ufffd\ufffd(")"},    // lone and truncated bytes
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate is invalid
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << c.want;
  }
  JsonWriter w;
  // Keys go through the same escaping as values.
  w.BeginObject().Key("<k>").Int(1).EndObject();
  EXPECT_EQ(w.str(), R"({"\u003ck\u003e":1})");
}

TEST(JsonWriter, NumbersAsGo) {
  // Plain decimal is used from 1e-6 up to below 1e21, and exponent form outside that range, with
  // no padding zeros. NaN, which JSON cannot hold, becomes null.
  struct {
    double in;
    const char* want;
  } reals[] = {
      {0, "0"},           {-0.0, "-0"},        {1, "1"},
      {0.1, "0.1"},       {1.5, "1.5"},        {123456789, "123456789"},
      {1e6, "1000000"},   {1e20, "100000000000000000000"}, {1e21, "1e+21"},
      {1.5e300, "1.5e+300"}, {1e-6, "0.000001"}, {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"}, {-2.5e-10, "-2.5e-10"}, {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "5e-324"}, {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : reals) EXPECT_EQ(FormatJsonNumber(c.in), c.want) << c.want;

  JsonWriter w;
  // Whole numbers print every digit up to the 64-bit limits. A uint8 is written as a number, not a
  // character.
  w.BeginArray().Int(INT64_MIN).Int(INT64_MAX).Uint(UINT64_MAX).Value(static_cast<uint8_t>(7)).EndArray();
  EXPECT_EQ(w.str(), "[-9223372036854775808,9223372036854775807,18446744073709551615,7]");
}

TEST(JsonWriter, UnorderedMapKeysSortedByBytes) {
  // Keys are ordered by raw bytes: uppercase B comes before lowercase, and the multi-byte key
  // comes after ASCII.
  std::unordered_map<std::string, bool> m{{"b", true}, {"\xC3\xA9", true}, {"B", false}, {"a", true}};
  JsonWriter w;
  w.Value(m);
  EXPECT_EQ(w.str(), "{\"B\":false,\"a\":true,\"b\":true,\"\xC3\xA9\":true}");
}

TEST(JsonWriter, DurationsAndRaw) {
  using namespace std::chrono_literals;
  JsonWriter w("  ");
  w.BeginObject();
  // DurationNanos writes a nanosecond count. DurationText writes Go-style text, so 720 hours is
  // 720h0m0s.
  w.Key("interval").DurationNanos(5s);
  w.Key("keep").DurationText(720h);
  // Stored raw values take the document's layout and escaping, as in Go.
  w.Field("raw", JsonRaw{"{\"a\" : [1, -2.5e3],\n\t\"b\":{ }, \"c\":\"<x> \\\"q\\\" \\u00e9\"}"});
  w.EndObject();
  EXPECT_EQ(w.str(),
            "{\n  \"interval\": 5000000000,\n  \"keep\": \"720h0m0s\",\n  \"raw\": {\n    \"a\": [\n      1,\n"
            "      -2.5e3\n    ],\n    \"b\": {},\n    \"c\": \"\\u003cx\\u003e \\\"q\\\" \\u00e9\"\n  }\n}");
  // Without an indent, raw text loses its whitespace. Raw works for array elements as well as
  // fields.
  JsonWriter compact;
  compact.BeginArray().Raw(" [ 1 , {\"k\" : null} ] ").Raw("true").EndArray();
  EXPECT_EQ(compact.str(), R"([[1,{"k":null}],true])");
}

}  // namespace
}  // namespace base
