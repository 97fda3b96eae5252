/*
 * Tests the text that the bms formatting helpers produce: a clock text merged into a date,
 * timestamps with their offset and six fractional digits, clock texts read as seconds, typed
 * values, phone numbers, code-list lookups and an EMS version check. Each timestamp is built as
 * midnight of a dbf date plus a number of seconds. It is read either in the fixed zone kFiveBehind
 * or in the process's local zone, which the local-zone tests set through SetLocalZoneForTest and
 * put back to UTC at their end; EXPECT failures do not abort, so that reset always runs.
 */
#include "bms/format.h"

#include <gtest/gtest.h>

#include "bms/time.h"
#include "platform/local_zone.h"

namespace bms {
namespace {

// An unnamed fixed offset of -5 * 3600 = -18000 seconds, which formats as "-05:00".
const base::Zone kFiveBehind = base::Zone::Fixed("", -5 * 3600);

base::Time midnight(int y, int m, int d) { return timeOfDate(dbf::Date(y, m, d)); }
base::Time plus(const base::Time& t, int seconds) { return t.Add(std::chrono::seconds(seconds)); }

TEST(MergeDateTimeTest, Table) {
  base::Time day = midnight(2025, 3, 1);
  struct Case {
    const char* clock;
    int64_t added;
  } cases[] = {
      {"0930", 9 * 3600 + 30 * 60}, {"093000", 9 * 3600 + 30 * 60}, {" 235959 ", 86399},
      {"2400", 0},                  {"0960", 0},                    {"09:30", 0},
      {"093", 0},                   {"", 0},                        {"0930 5", 0},
      {"-930", 0},
  };
  // The difference from midnight is the clock in seconds: "0930" adds 34200. Blanks around the
  // text are trimmed. An hour of 24, a minute of 60, a colon, three digits, an inner space, a sign
  // or an empty text each add 0, leaving the date as it was.
  for (const auto& c : cases) EXPECT_EQ(mergeDateTime(day, c.clock).Unix() - day.Unix(), c.added) << c.clock;
  // A date that already has a clock time moves on from it.
  base::Time noon = plus(day, 12 * 3600);
  // The clock is added to the time the date already holds rather than set from midnight: noon plus
  // "0100" is 13:00.
  EXPECT_EQ(mergeDateTime(noon, "0100").Unix(), noon.Unix() + 3600);
}

TEST(FormatDateTimeTest, OwnZoneAndLocalWallClock) {
  base::Time day = midnight(2025, 3, 1);
  EXPECT_EQ(FormatDateTime(day), "2025-03-01T00:00:00.000000+00:00");
  // emsWallClock keeps the wall-clock fields and gives them the zone's offset, so midnight stays
  // midnight at -05:00 instead of becoming 19:00 the day before.
  EXPECT_EQ(FormatDateTime(emsWallClock(day, kFiveBehind)), "2025-03-01T00:00:00.000000-05:00");
  // 123456789 ns prints as .123456, so the digits past the microsecond are cut, not rounded, and
  // 19800 s prints as +05:30.
  EXPECT_EQ(FormatDateTime(base::Time::Date(1999, 12, 31, 23, 59, 58, 123456789, base::Zone::Fixed("", 19800))),
            "1999-12-31T23:59:58.123456+05:30");
  // A zero time formats as empty text and stays zero through emsWallClock, as does the time of a
  // default dbf date.
  EXPECT_EQ(FormatDateTime(base::Time()), "");
  EXPECT_TRUE(emsWallClock(base::Time(), kFiveBehind).IsZero());
  EXPECT_EQ(FormatDateTime(timeOfDate(dbf::Date())), "");
}

// The system zone follows TZ; a POSIX rule needs no zone database.
TEST(LocalZoneTest, FollowsTheZoneRulesIncludingDaylightSaving) {
  // A POSIX rule: daylight time runs from the second Sunday of March to the first Sunday of
  // November, so March reads -05:00 and July -04:00.
  platform::SetLocalZoneForTest("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(FormatDateTime(emsWallClock(midnight(2025, 3, 1))), "2025-03-01T00:00:00.000000-05:00");
  EXPECT_EQ(FormatDateTime(emsWallClock(plus(midnight(2025, 7, 1), 14 * 3600 + 30 * 60))),
            "2025-07-01T14:30:00.000000-04:00");
  platform::SetLocalZoneForTest("UTC");
}

// A reading inside the hour that spring-forward skips moves forward as the
// clock did; the hour that fall-back repeats reads as its first pass.
TEST(LocalZoneTest, ReadingsAroundTheDaylightSavingChanges) {
  // Here 2026-03-08 and 2026-11-01 are the days of change under this rule, which is at -06:00 in
  // standard time and -05:00 in daylight time.
  platform::SetLocalZoneForTest("CST6CDT,M3.2.0,M11.1.0");
  struct Case {
    int month, day, seconds;
    const char* want;
  } cases[] = {
      {3, 8, 2 * 3600 + 30 * 60, "2026-03-08T03:30:00.000000-05:00"},
      {3, 8, 1 * 3600 + 59 * 60, "2026-03-08T01:59:00.000000-06:00"},
      {3, 8, 3 * 3600, "2026-03-08T03:00:00.000000-05:00"},
      {11, 1, 1 * 3600 + 30 * 60, "2026-11-01T01:30:00.000000-05:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatDateTime(emsWallClock(plus(midnight(2026, c.month, c.day), c.seconds))), c.want)
        << c.month << "/" << c.day << " +" << c.seconds;
  platform::SetLocalZoneForTest("UTC");
}

TEST(ClockTexts, ReadOrNot) {
  EXPECT_EQ(clockSeconds("0930"), 9 * 3600 + 30 * 60);
  EXPECT_EQ(clockSeconds(" 235959 "), 86399);
  EXPECT_EQ(clockSeconds("0000"), 0);
  // Texts with an hour above 23 or a minute above 59, with colons, with three digits or with
  // nothing in them all give -1.
  for (const char* bad : {"9999", "2400", "16:0", "16:00", "093", "", "0960"}) EXPECT_EQ(clockSeconds(bad), -1) << bad;
}

TEST(FormatValueTest, Table) {
  using V = dbf::TypedValue;
  struct Case {
    V value;
    const char* want;
  } cases[] = {
      {V(), ""},
      {V::OfReal(100), "100"},
      {V::OfReal(0.1), "0.1"},
      {V::OfReal(0.999), "1"},
      {V::OfReal(12.5), "12.5"},
      {V::OfReal(3.0), "3"},
      {V::OfReal(0.004), "0"},
      {V::OfReal(1234.567), "1234.57"},
      {V::OfReal(-0.001), "-0"},
      {V::OfReal(2.675), "2.67"},  // the binary value lies below 2.675
      {V::OfReal(1e15), "1000000000000000"},
      {V::OfInt(-5), "-5"},
      {V::OfBool(false), "false"},
      {V::OfBool(true), "true"},
      {V::OfText("  padded \t"), "padded"},
      {V::OfMemo("line one\nline two\n"), "line one\nline two"},
      {V::OfTime(dbf::Date(2025, 3, 1)), "2025-03-01T00:00:00.000000-05:00"},
  };
  // Reals are rounded to two decimals with trailing zeros dropped (1234.567 gives 1234.57, 0.999
  // gives 1) and keep a negative sign even when they round to zero. Text is trimmed, a memo loses
  // its trailing newline, and a date is read as a wall clock in kFiveBehind.
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.value, kFiveBehind), c.want) << c.value.String();
}

TEST(CombinePhoneTest, Table) {
  struct Case {
    const char* number;
    const char* ext;
    const char* country;
    const char* want;
  } cases[] = {
      {"(555) 123-4567", "12", "US", "+1-555-1234567+12"},
      {"5551234567", "", "", "+1-555-1234567"},
      {"5551234567", "", " can ", "+1-555-1234567"},
      {"123456789", "", "US", "+1-123456789"},
      {"123456789", "", "DE", "123456789"},
      {"15551234567", "", "US", "+1-155-51234567"},  // a trunk digit is not recognised
      {"", "12", "US", ""},
      {"n/a", "", "", ""},
      {"5551234567", "x 9", "DE", "555-1234567+9"},
  };
  // Ten digits with US or blank country give +1-area-rest, and other countries drop the +1. The
  // extension follows a '+' with its non-digits removed. A number with no digits gives empty text
  // even when it has an extension.
  for (const auto& c : cases) EXPECT_EQ(CombinePhone(c.number, c.ext, c.country), c.want) << c.number;
}

TEST(TranslateCodeTest, Table) {
  struct Case {
    const char* list;
    const char* code;
    const char* want;
    bool found;
  } cases[] = {
      {"Country Code", " usa ", "US", true},  {" Country Code ", "MEX", "MX", true},
      {"Country Code", "BRA", "BRA", false},  {"State Province", "pq", "QC", true},
      {"state province", "PQ", "PQ", false},  {"Country Code", "", "", false},
      {"Country Code", " bra ", " bra ", false},
  };
  for (const auto& c : cases) {
    // The list name is trimmed but matched with its case; the code is trimmed and matched without
    // regard to case. A code that is not found comes back exactly as given, blanks included.
    Translation t = TranslateCode(c.list, c.code);
    EXPECT_EQ(t.Code, c.want) << c.list << "/" << c.code;
    EXPECT_EQ(t.Found, c.found) << c.list << "/" << c.code;
    EXPECT_FALSE(t.Unconfirmed);
  }
}

TEST(PointOfImpactTest, OnlyEMS20x) {
  // The version text is trimmed; only 2.0 and 2.01 here need translation.
  EXPECT_FALSE(PointOfImpactNeedsTranslation("2.6"));
  EXPECT_TRUE(PointOfImpactNeedsTranslation(" 2.01 "));
  EXPECT_TRUE(PointOfImpactNeedsTranslation("2.0"));
  EXPECT_FALSE(PointOfImpactNeedsTranslation(""));
}

}  // namespace
}  // namespace bms
