/*
 * Tests how dbf reads field bytes into typed values, and the value types themselves. Each case in
 * the field-type table builds a one-record table in memory, opens it through MemFiles and compares
 * Record::Interface for field X with the expected TypedValue. Other tests call the decimal parsers
 * directly, check name lookup and text decoding on a record, and check that TypedValue and Date
 * keep and print what they are given. No state is shared between tests.
 */
#include "dbf/value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dbf/dbfgen/dbfgen.h"
#include "dbf/mem_files.h"
#include "dbf/table.h"

namespace dbf {
namespace {

using dbftest::MemFiles;

// A one-record table with one field X of the given type whose bytes are
// exactly raw.
std::string oneField(char type, int dec, const std::string& raw) {
  // The field's width is raw's length, so the bytes written next fill the field exactly with
  // nothing left over.
  auto t = dbfgen::New({{"X", type, static_cast<int>(raw.size()), dec}}, dbfgen::kNoMemo, Date(2026, 1, 1));
  // The appended value is only a placeholder; its bytes are replaced below.
  t.Append({""});
  std::string b = t.TableBytes();
  // This offset is where field X begins in the single record, so raw overwrites the whole field.
  b.replace(32 + 32 + 1 + 1, raw.size(), raw);
  return b;
}

// Each kind of field is read in its own way. Bytes that don't parse come back as trimmed text
// rather than an error. Blank or NUL-only fields give the empty TypedValue. Reals carry a
// normalised decimal, so "+007.10" becomes "7.1" and "-0.00" becomes "0". A whole number beyond
// int64 becomes a real that keeps all its digits. Binary fields are not trimmed: four zero bytes
// read as 0, while four blanks read as empty.
TEST(Interface, ByFieldType) {
  struct Case {
    char type;
    int dec;
    std::string raw;
    TypedValue want;
  } cases[] = {
      // logicals
      {'L', 0, "y", TypedValue::OfBool(true)},
      {'L', 0, "T", TypedValue::OfBool(true)},
      {'L', 0, "1", TypedValue::OfBool(true)},
      {'L', 0, "n", TypedValue::OfBool(false)},
      {'L', 0, "F", TypedValue::OfBool(false)},
      {'L', 0, "?", TypedValue::OfText("?")},
      {'L', 0, " ", TypedValue()},
      {'L', 0, std::string(1, '\0'), TypedValue()},
      // whole numbers and reals
      {'N', 0, "   12", TypedValue::OfInt(12)},
      {'N', 0, "  -12", TypedValue::OfInt(-12)},
      // a real keeps the exact decimal its field holds
      {'N', 0, "12.50", TypedValue::OfReal(12.5, "12.5")},
      {'F', 0, "1.5E3", TypedValue::OfReal(1500, "1500")},
      {'N', 2, "  100", TypedValue::OfReal(100, "100")},
      {'N', 2, " +007.10", TypedValue::OfReal(7.1, "7.1")},
      {'N', 2, "  -0.00", TypedValue::OfReal(0, "0")},
      {'N', 20, "0.12345678901234567891", TypedValue::OfReal(0.12345678901234567891, "0.12345678901234567891")},
      {'N', 0, "*****", TypedValue::OfText("*****")},
      {'N', 2, "*****", TypedValue::OfText("*****")},
      {'N', 0, "  inf", TypedValue::OfText("inf")},
      {'N', 0, "  NaN", TypedValue::OfText("NaN")},
      {'N', 0, " 0x1A", TypedValue::OfText("0x1A")},
      {'N', 0, "1_000", TypedValue::OfText("1_000")},
      {'N', 0, "1 000", TypedValue::OfText("1 000")},
      {'N', 0, "  1e999", TypedValue::OfText("1e999")},
      {'N', 0, "99999999999999999999", TypedValue::OfReal(1e20, "99999999999999999999")},
      {'N', 0, "1e-2000", TypedValue::OfText("1e-2000")},  // no plain decimal of a sane length
      {'N', 0, "-9223372036854775808", TypedValue::OfInt(INT64_MIN)},
      {'N', 0, "     ", TypedValue()},
      // dates
      {'D', 0, "20250301", TypedValue::OfTime(Date(2025, 3, 1))},
      {'D', 0, "20240229", TypedValue::OfTime(Date(2024, 2, 29))},
      {'D', 0, "20250229", TypedValue::OfText("20250229")},
      {'D', 0, "20250231", TypedValue::OfText("20250231")},
      {'D', 0, "00000000", TypedValue::OfText("00000000")},
      {'D', 0, "2025-3-1", TypedValue::OfText("2025-3-1")},
      {'D', 0, " 2025031", TypedValue::OfText("2025031")},
      {'D', 0, "+2025031", TypedValue::OfText("+2025031")},
      {'D', 0, "        ", TypedValue()},
      // text, trimmed of white space including U+00A0 (byte 0xA0)
      {'C', 0, "  abc  ", TypedValue::OfText("abc")},
      {'C', 0, "\xA0" "Caf\xE9\xA0 ", TypedValue::OfText("Caf\u00E9")},
      {'C', 0, "\t x", TypedValue::OfText("x")},
      {'C', 0, "12", TypedValue::OfText("12")},
      {'X', 0, "odd", TypedValue::OfText("odd")},
      // binary numbers: their bytes are the number, zero and blank bytes included
      {'I', 0, std::string("\x20\0\0\0", 4), TypedValue::OfInt(32)},
      {'I', 0, std::string(4, '\0'), TypedValue::OfInt(0)},
      {'I', 0, "\xFE\xFF\xFF\xFF", TypedValue::OfInt(-2)},
      {'+', 0, std::string("\x07\0\0\0", 4), TypedValue::OfInt(7)},
      {'I', 0, "    ", TypedValue()},
      {'O', 0, std::string("\0\0\0\0\0\0\xF8\x3F", 8), TypedValue::OfReal(1.5, "1.5")},
      {'Y', 0, std::string("\x30\xE2\xFE\xFF\xFF\xFF\xFF\xFF", 8), TypedValue::OfReal(-7.3168, "-7.3168")},
      {'Y', 0, std::string("\x50\xC3\0\0\0\0\0\0", 8), TypedValue::OfReal(5, "5")},
      {'C', 0, std::string("\0\0 \0", 4), TypedValue()},
  };
  // Each case gets its own MemFiles, so no table bytes carry over between cases.
  for (const Case& c : cases) {
    MemFiles fs;
    fs.files["T.DBF"] = oneField(c.type, c.dec, c.raw);
    auto t = fs.Open("T.DBF");
    ASSERT_TRUE(t) << t.error().Message();
    auto r = (*t)->ReadRecord(0);
    ASSERT_TRUE(r);
    // PrintToString shows NUL and high bytes in raw readably if a case fails.
    EXPECT_EQ(r->Interface("X"), c.want) << c.type << " " << testing::PrintToString(c.raw);
  }
}

// Field names match without regard to case but must match in full, so "LINE" finds nothing. An
// unknown name gives the empty TypedValue and an empty String.
TEST(Record, LookupStringAndText) {
  auto g = dbfgen::New({{"LINE_NO", 'N', 3}, {"DESC", 'C', 8}}, dbfgen::kNoMemo, Date(2026, 1, 1));
  g.Append({"7", "  ab"});
  MemFiles fs;
  fs.files["T.DBF"] = g.TableBytes();
  auto t = fs.Open("T.DBF");
  ASSERT_TRUE(t);
  auto r = (*t)->ReadRecord(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Interface("line_no"), TypedValue::OfInt(7));
  EXPECT_TRUE(r->Value("Line_No"));
  EXPECT_FALSE(r->Value("LINE"));
  EXPECT_EQ(r->Interface("NOPE"), TypedValue());
  // String drops the field's trailing padding but keeps its leading blanks; Text trims both ends.
  EXPECT_EQ(r->String("DESC"), "  ab");  // leading blanks stay
  EXPECT_EQ(r->Text("DESC"), "ab");
  EXPECT_EQ(r->String("NOPE"), "");
  // A replaced decoder is used by every text reading.
  (*t)->Decode = [](std::string_view s) { return "<" + std::string(s) + ">"; };
  EXPECT_EQ(r->Text("DESC"), "<  ab    >");
}

// The parser accepts a sign, a point at either end and an exponent. Underflow gives 0, while
// overflow gives no value. It rejects hex, inf, nan, digit separators, commas, surrounding space
// and a doubled sign.
TEST(Value, ParseDecimalReal) {
  struct Case {
    const char* in;
    std::optional<double> want;
  } cases[] = {
      {"1", 1},         {"-1.5", -1.5},   {"+3", 3},          {"1.", 1},         {".5", 0.5},
      {"1e3", 1000},    {"1E-2", 0.01},   {"1e-400", 0.0},    {"0.0e999", 0.0},  {"1e400", std::nullopt},
      {"", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt}, {"1e", std::nullopt},
      {"e5", std::nullopt}, {"0x10", std::nullopt}, {"Inf", std::nullopt}, {"infinity", std::nullopt},
      {"nan", std::nullopt}, {"1_0", std::nullopt}, {" 1", std::nullopt}, {"1,5", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimalReal(c.in), c.want) << c.in;
  // -0 compares equal to 0, so the sign bit is checked separately.
  EXPECT_TRUE(std::signbit(*ParseDecimalReal("-0")));
}

// The whole int64 range is accepted, and one past either end gives no value. There is no point, no
// hex and no trailing space.
TEST(Value, ParseDecimalInt) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0}, {"-7", -7}, {"+7", 7}, {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"1.0", std::nullopt}, {"0x1", std::nullopt},
      {"1_0", std::nullopt}, {"12 ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimalInt(c.in), c.want) << c.in;
}

// String gives the short form of a real, so 1234567 prints as 1.234567e+06 and 0.00001 as 1e-05. A
// date prints as midnight UTC, and the empty value prints as "<nil>".
TEST(TypedValue, OrdinaryTextForm) {
  struct Case {
    TypedValue v;
    std::string want;
  } cases[] = {
      {TypedValue(), "<nil>"},
      {TypedValue::OfText("a b"), "a b"},
      {TypedValue::OfMemo("line\r\nline"), "line\r\nline"},
      {TypedValue::OfInt(-42), "-42"},
      {TypedValue::OfReal(12.5), "12.5"},
      {TypedValue::OfReal(100), "100"},
      {TypedValue::OfReal(1234567.0), "1.234567e+06"},
      {TypedValue::OfReal(0.00001), "1e-05"},
      {TypedValue::OfBool(true), "true"},
      {TypedValue::OfBool(false), "false"},
      {TypedValue::OfTime(Date(2025, 3, 1)), "2025-03-01 00:00:00 +0000 UTC"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.v.String(), c.want);
  EXPECT_EQ(Date(2025, 3, 1).Time().FormatRFC3339(), "2025-03-01T00:00:00Z");
  // The default Date maps to the zero time.
  EXPECT_TRUE(Date().Time().IsZero());
  // Kind is part of equality, so text "1" is not int 1, and text is not memo even with the same
  // characters.
  EXPECT_NE(TypedValue::OfText("1"), TypedValue::OfInt(1));
  EXPECT_NE(TypedValue::OfText("x"), TypedValue::OfMemo("x"));
}


// Text and decimals are kept in place up to a length and in a block beyond
// it; either way the value reads back as given, survives copies and moves,
// and equals a value made alike.
TEST(TypedValue, KeepsWhatItIsGivenAtEveryLength) {
  // The embedded NUL checks that text is kept by length and not cut at the first zero byte.
  const std::string nul("a\0b", 3);
  for (std::string s : {std::string(), nul, std::string(14, 'x'), std::string(15, 'y'), std::string(4000, 'z')}) {
    for (TypedValue v : {TypedValue::OfText(s), TypedValue::OfMemo(s)}) {
      EXPECT_EQ(v.AsText(), s) << s.size();
      TypedValue copy = v;
      TypedValue moved = std::move(v);
      EXPECT_EQ(copy, moved);
      EXPECT_EQ(moved.AsText(), s);
      // Assigning into a moved-from value must fully restore it.
      v = copy;  // assigned after the move
      EXPECT_EQ(v.AsText(), s);
      // Self-assignment must leave the value intact.
      copy = copy;
      EXPECT_EQ(copy.AsText(), s);
    }
  }
  // OfReal keeps the decimal exactly as given, even when it is empty or not a plain decimal such
  // as "1.5e3". It does not normalise the way reading a field does.
  struct Case {
    double v;
    std::string decimal;
  } reals[] = {
      {0, ""},
      {-7.3168, "-7.3168"},
      {-123456789.01, "-123456789.01"},  // 13 characters
      {12345678.901, "12345678.901"},    // 12
      {1e20, "99999999999999999999"},
      {1500, "1.5e3"},                   // not a plain decimal
      {0.12345678901234567891, "0.12345678901234567891"},
  };
  for (const Case& c : reals) {
    TypedValue v = TypedValue::OfReal(c.v, c.decimal);
    TypedValue copy = v;
    for (const TypedValue* r : {&v, &copy}) {
      EXPECT_EQ(r->kind(), TypedValue::Kind::Real);
      EXPECT_EQ(r->AsReal(), c.v) << c.decimal;
      EXPECT_EQ(r->AsDecimal(), c.decimal);
    }
    EXPECT_EQ(v, TypedValue::OfReal(c.v, c.decimal));
    // Equality compares the decimal text as well as the double, so "-7.3168" and "-7.31680" differ
    // although the number is the same.
    EXPECT_NE(v, TypedValue::OfReal(c.v, c.decimal + "0"));
    EXPECT_NE(v, TypedValue::OfReal(c.v * 2 + 1, c.decimal));
  }
  EXPECT_EQ(TypedValue::OfInt(INT64_MIN).AsInt(), INT64_MIN);
  EXPECT_EQ(TypedValue::OfTime(Date(9999, 12, 31)).AsTime(), Date(9999, 12, 31));
  EXPECT_NE(TypedValue::OfTime(Date(2025, 3, 1)), TypedValue::OfTime(Date(2025, 3, 2)));
  EXPECT_NE(TypedValue::OfBool(true), TypedValue::OfBool(false));
  // Empty text is still a value and differs from the empty TypedValue.
  EXPECT_NE(TypedValue::OfText(""), TypedValue());
}
// A date's text is written without the time layout; it must still be the
// layout's text at the ends of the calendar and for the zero date.
TEST(Date, StringIsTheTimeText) {
  // Years 0 and 10000 lie outside four digits, and Date() is the zero date; each case must print
  // the same text as its time form.
  for (Date d : {Date(), Date(0, 1, 1), Date(1, 1, 1), Date(999, 12, 31), Date(2024, 2, 29), Date(9999, 12, 31),
                 Date(10000, 1, 1)})
    EXPECT_EQ(d.String(), d.Time().String()) << d.Year();
}

}  // namespace
}  // namespace dbf
