/*
 * Checks the JSON parser's error text, its depth limit and its UTF-8 repair, then the object
 * reader that copies keys into typed fields. readConfig is the shared driver. It reads each Config
 * field through one JsonObjectReader, hands the inner object to a callback with its own reader,
 * and returns what Finish reports. Tests vary the document and strictness, then check both the
 * fields left behind and the first error message. The last tests feed the reader what JsonWriter
 * writes, so the two stay in step.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include "base/json_writer.h"

namespace base {
namespace {

TEST(JsonRead, SyntaxErrorsReadLikeGo) {
  // Input that stops early, even whitespace only, is reported as an end of input, not as a bad
  // character.
  struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{}{}", "invalid character '{' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
  };
  for (const auto& c : cases) {
    auto r = ParseJson(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message(), c.want) << c.in;
  }
  // Whitespace, including a newline, is accepted around a valid document.
  EXPECT_TRUE(ParseJson(" {\"a\":[1,2.5,\"x\",true,null]} \n"));
}

TEST(JsonRead, DepthIsBounded) {
  // 20000 opening brackets fail on depth, not on the missing closers, while 500 balanced levels
  // parse.
  std::string deep(20000, '[');
  auto r = ParseJson(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "exceeded max depth");
  std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(ParseJson(ok));
}

TEST(JsonRead, InvalidUtf8InStringBecomesReplacement) {
  // The byte 0xFF cannot occur in UTF-8. The parser keeps the string and puts the replacement
  // character in its place instead of failing.
  auto r = ParseJson("\"a\xFF\"");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r->GetString(), "a\xEF\xBF\xBD");
}

// Defaults are non-zero where it matters, so a test can tell a field left alone from one that was
// written.
struct Config {
  std::string export_dir = "keep";
  int64_t retries = 3;
  double ratio = 0;
  bool verbose = false;
  std::vector<std::string> tags;
  std::optional<int64_t> limit;
  std::map<std::string, std::string> extra;
  int64_t nested = 0;
};

// Every Read runs even after an earlier one failed. The callback gets the raw value and returns
// its own reader's Finish result, so nested errors carry the path inner.n. With strict set, any
// key no Read asked for makes Finish fail.
Outcome readConfig(const JsonValue& v, Config* c, bool strict) {
  JsonObjectReader r(v, strict);
  r.Read("exportDir", &c->export_dir);
  r.Read("retries", &c->retries);
  r.Read("ratio", &c->ratio);
  r.Read("verbose", &c->verbose);
  r.Read("tags", &c->tags);
  r.Read("limit", &c->limit);
  r.Read("extra", &c->extra);
  r.Read("inner", [&](const JsonValue& in) {
    JsonObjectReader ir(in, strict);
    ir.Read("n", &c->nested);
    return ir.Finish();
  });
  return r.Finish();
}

TEST(JsonRead, FieldsMatchExactlyThenFolded) {
  // Holds three spellings of exportDir, two folded spellings of retries and one key that no Read
  // asks for.
  auto doc = ParseJson(R"({"EXPORTDIR":"folded","exportDir":"exact","ExportDir":"folded2",
                          "RETRIES":7,"Retries":8,"ratio":0.25,"verbose":true,"tags":["a","b"],
                          "limit":0,"extra":{"z":"1","a":"2"},"inner":{"N":4},"unknown":1})");
  ASSERT_TRUE(doc) << doc.error().Message();
  Config c;
  ASSERT_TRUE(readConfig(*doc, &c, false));
  EXPECT_EQ(c.export_dir, "exact");  // an exact key wins over folded ones anywhere
  EXPECT_EQ(c.retries, 8);           // among folded keys the last one wins
  EXPECT_EQ(c.ratio, 0.25);
  EXPECT_TRUE(c.verbose);
  EXPECT_EQ(c.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.limit, 0);
  EXPECT_EQ(c.extra.size(), 2u);
  EXPECT_EQ(c.nested, 4);

  // In strict mode the same document fails only on the unread key, because every other key
  // matched, exactly or folded.
  auto st = readConfig(*doc, &c, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "unknown key \"unknown\"");
}

TEST(JsonRead, NullAndAbsentLeaveFields) {
  // null counts as absent: fields keep their defaults and strict mode raises no error. A whole
  // null document behaves the same way.
  auto doc = ParseJson(R"({"exportDir":null,"retries":null,"tags":null,"limit":null,"inner":null})");
  ASSERT_TRUE(doc);
  Config c;
  ASSERT_TRUE(readConfig(*doc, &c, true));
  EXPECT_EQ(c.export_dir, "keep");
  EXPECT_EQ(c.retries, 3);
  EXPECT_FALSE(c.limit);
  Config d;
  ASSERT_TRUE(readConfig(*ParseJson("null"), &d, true));
  EXPECT_EQ(d.retries, 3);
}

TEST(JsonRead, WrongTypesAreClearErrors) {
  // Each message quotes the key path, names the wanted kind and shows the value found. List items
  // use [index]; map entries and nested fields use a dot. Objects and lists are named, not
  // printed. Text longer than 40 characters is cut there and ends with three dots.
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"retries":"7"})", R"("retries" must be a whole number, not "7")"},
      {R"({"retries":1.5})", R"("retries" must be a whole number, not 1.5)"},
      {R"({"retries":1e3})", R"("retries" must be a whole number, not 1e3)"},
      {R"({"retries":9223372036854775808})",
       R"("retries" must be a whole number from -9223372036854775808 to 9223372036854775807, not 9223372036854775808)"},
      {R"({"exportDir":5})", R"("exportDir" must be text, not 5)"},
      {R"({"verbose":"yes"})", R"("verbose" must be true or false, not "yes")"},
      {R"({"ratio":false})", R"("ratio" must be a number, not false)"},
      {R"({"tags":"a"})", R"("tags" must be a list, not "a")"},
      {R"({"tags":["a",1]})", R"("tags[1]" must be text, not 1)"},
      {R"({"extra":[]})", R"("extra" must be an object, not a list)"},
      {R"({"extra":{"k":{}}})", R"("extra.k" must be text, not an object)"},
      {R"({"inner":{"n":true}})", R"("inner.n" must be a whole number, not true)"},
      {R"({"inner":7})", R"("inner" must be an object, not 7)"},
      // A long text is shown cut short.
      {R"({"retries":"0123456789012345678901234567890123456789-and-more"})",
       R"("retries" must be a whole number, not "0123456789012345678901234567890123456789...")"},
      {R"([1])", "the document must be an object, not a list"},
  };
  for (const auto& c : cases) {
    auto doc = ParseJson(c.in);
    ASSERT_TRUE(doc) << c.in;
    Config cfg;
    auto st = readConfig(*doc, &cfg, false);
    ASSERT_FALSE(st) << c.in;
    EXPECT_EQ(st.error().Message(), c.want);
  }
  // The first error wins and the other fields are still read, as Go does.
  Config cfg;
  // retries and verbose both have the wrong type, yet ratio is still set to 2. The message names
  // retries, the first failure.
  auto st = readConfig(*ParseJson(R"({"retries":"x","verbose":1,"ratio":2})"), &cfg, false);
  EXPECT_NE(st.error().Message().find("retries"), std::string::npos);
  EXPECT_EQ(cfg.ratio, 2);
}

TEST(JsonRead, ReadsWhatTheWriterWrites) {
  // Indented output holding a backslash, quotes, angle brackets, a newline, a multi-byte sequence,
  // the smallest int64 and a small real. All must read back unchanged.
  JsonWriter w("  ");
  w.BeginObject();
  w.Field("exportDir", std::string("C:\\EMS <\"x\">\n\xE2\x80\xA8"));
  w.Field("ratio", 1e-7);
  w.Field("retries", INT64_MIN);
  w.EndObject();
  auto doc = ParseJson(w.str());
  ASSERT_TRUE(doc) << doc.error().Message();
  Config c;
  ASSERT_TRUE(readConfig(*doc, &c, true));
  EXPECT_EQ(c.export_dir, "C:\\EMS <\"x\">\n\xE2\x80\xA8");
  EXPECT_EQ(c.ratio, 1e-7);
  EXPECT_EQ(c.retries, INT64_MIN);
}

TEST(JsonRead, TimesRoundTripThroughRfc3339) {
  Time t = Time::Date(2026, 5, 1, 10, 0, 0, 500000000, Zone::Fixed("", -5 * 3600));
  JsonWriter w;
  // FieldWhenNotEmpty still writes the zero time, as year-one text, and the -05:00 offset stays in
  // the text.
  w.BeginObject().Field("at", t).FieldWhenNotEmpty("zero", Time()).EndObject();
  EXPECT_EQ(w.str(), R"({"at":"2026-05-01T10:00:00.5-05:00","zero":"0001-01-01T00:00:00Z"})");

  auto doc = ParseJson(w.str());
  ASSERT_TRUE(doc);
  // zero starts non-zero so the test can see the read overwrite it with the zero time.
  Time at, zero = Time::FromUnix(1);
  JsonObjectReader r(*doc);
  r.Read("at", &at).Read("zero", &zero);
  ASSERT_TRUE(r.Finish());
  EXPECT_TRUE(at.Equal(t));
  EXPECT_TRUE(zero.IsZero());

  // A value of the wrong type and a date without a clock time give the same message, with a sample
  // of the wanted form.
  struct {
    const char* in;
    const char* want;
  } bad[] = {
      {R"({"at":5})", R"("at" must be a time such as "2026-05-01T10:00:00Z", not 5)"},
      {R"({"at":"2026-05-01"})", R"("at" must be a time such as "2026-05-01T10:00:00Z", not "2026-05-01")"},
  };
  for (const auto& c : bad) {
    auto bad_doc = ParseJson(c.in);
    JsonObjectReader br(*bad_doc);
    br.Read("at", &at);
    auto st = br.Finish();
    ASSERT_FALSE(st) << c.in;
    EXPECT_EQ(st.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace base
