/*
 * Checks the Go-style time type: the zero value, layout-driven formatting and parsing, zone
 * handling, HTTP dates, date normalisation, arithmetic and rounding. Most tests walk a table of
 * cases through one call and compare text, so a failure names the layout or input at fault.
 * Expected values are built with utc() and compared as RFC 3339 text in UTC, so zone names do not
 * get in the way. Tests that change the local zone hold a LocalZone for their whole body, so the
 * zone is put back even when an ASSERT returns early.
 */
#include "base/gotime.h"

#include <gtest/gtest.h>

#include "platform/local_zone.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// Pins the local zone for one test and puts UTC back afterwards. POSIX TZ
// rules are used so the tests need no zone files.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) { platform::SetLocalZoneForTest(tz); }
  ~LocalZone() { platform::SetLocalZoneForTest("UTC"); }
};
// The expectations below show this rule giving CET at +0100 in winter and CEST at +0200 in summer,
// with the spring change on 2025-03-30.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// The expectations in LocalZoneWithZeroOffsetPrintsZ show this rule giving GMT at +0000 in winter
// and +0100 in summer.
constexpr const char* kLondon = "GMT0BST,M3.5.0/1,M10.5.0";

// Builds a wall time in UTC. The trailing parts default to zero, so utc(2026, 5, 1) is midnight on
// that day.
Time utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int64_t ns = 0) {
  return Time::Date(y, mo, d, h, mi, s, ns, Zone::UTC());
}

// A default Time is the first instant of year 1 in UTC, and that is what IsZero looks for. Weekday
// counts Sunday as 0, so 1 is Monday and the 2 in DateNormalisesAndAccessors is Tuesday.
TEST(Time, ZeroTimeIsYearOneNotTheEpoch) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(zero.Year(), 1);
  EXPECT_EQ(zero.Weekday(), 1);  // a Monday

  Time epoch = Time::FromUnix(0);
  EXPECT_FALSE(epoch.IsZero());
  EXPECT_EQ(epoch.FormatRFC3339(), "1970-01-01T00:00:00Z");
  EXPECT_TRUE(zero.Before(epoch));
  // In another zone the zero time is still the zero instant.
  EXPECT_TRUE(zero.In(Zone::Fixed("", 3600)).IsZero());
  // FromUnix takes seconds and then nanoseconds. A single nanosecond past the epoch already makes
  // the time non-zero.
  EXPECT_FALSE(Time::FromUnix(0, 1).IsZero());

  // The zero time's own text parses back to a zero time, so the bottom of the range round-trips.
  auto parsed = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_TRUE(parsed->IsZero());
}

TEST(Time, Format) {
  // The 123456789 ns show how many fractional digits each layout keeps.
  Time t = utc(2026, 5, 1, 10, 4, 5, 123456789);
  // This fixed zone has no name, so kTimeStringLayout prints its offset where the name would go.
  Time east = t.In(Zone::Fixed("", 5 * 3600 + 30 * 60));
  Time west = t.In(Zone::Fixed("EST", -5 * 3600));
  // Each row is a time, a layout and the wanted text. kRFC3339Nano drops trailing zeros: 500000000
  // ns prints as .5, and zero nanoseconds drops the dot as well. A fixed .000 cuts at three
  // digits, so .999999999 stays .999. In the long row, hour 0 prints as 12 AM, and 002 and __2
  // give the day of the year: Nov 12 2026 is 304 + 12 = 316. Z07 prints Z at offset zero, while
  // -07 prints +00.
  struct {
    Time t;
    std::string_view layout;
    const char* want;
  } cases[] = {
      {t, kRFC3339, "2026-05-01T10:04:05Z"},
      {t, kRFC3339Nano, "2026-05-01T10:04:05.123456789Z"},
      {utc(2026, 5, 1, 10, 0, 0, 500000000), kRFC3339Nano, "2026-05-01T10:00:00.5Z"},
      {utc(2026, 5, 1, 10), kRFC3339Nano, "2026-05-01T10:00:00Z"},
      {west, kRFC3339, "2026-05-01T05:04:05-05:00"},
      {east, kRFC3339Nano, "2026-05-01T15:34:05.123456789+05:30"},
      {t, "2006-01-02 15:04", "2026-05-01 10:04"},
      {t, "15:04:05", "10:04:05"},
      {t, "15:04:05.000", "10:04:05.123"},   // truncated, not rounded
      {utc(2026, 5, 1, 10, 4, 5, 999999999), "15:04:05.000", "10:04:05.999"},
      {t, "2 Jan 2006", "1 May 2026"},
      {t, "20060102-150405", "20260501-100405"},
      {t, "2006-01-02T15:04:05.000000-07:00", "2026-05-01T10:04:05.123456+00:00"},
      {west, "2006-01-02T15:04:05.000000-07:00", "2026-05-01T05:04:05.123456-05:00"},
      {t, kTimeStringLayout, "2026-05-01 10:04:05.123456789 +0000 UTC"},
      {west, kTimeStringLayout, "2026-05-01 05:04:05.123456789 -0500 EST"},
      {east, kTimeStringLayout, "2026-05-01 15:34:05.123456789 +0530 +0530"},  // unnamed zone
      {utc(2025, 3, 1), kTimeStringLayout, "2025-03-01 00:00:00 +0000 UTC"},
      {t, kANSIC, "Fri May  1 10:04:05 2026"},
      {utc(2026, 11, 12, 0), "Monday January _2 3:4:5 PM pm 06 002 __2", "Thursday November 12 12:0:0 AM am 26 316 316"},
      {utc(2026, 1, 3, 13), "03PM Z07 -07 Z0700 _2006", "01PM Z +00 Z _2026"},
      {t, "Janet 2006,999", "Janet 2026,123"},   // "Jan" before a lower-case letter is text
  };
  // The layout is streamed on failure so the failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(c.t.Format(c.layout), c.want) << c.layout;
}

TEST(Time, LocalZoneFromTheSystem) {
  // The holder lives to the end of the test, so every Local() call below sees the Berlin rule.
  LocalZone berlin(kBerlin);
  EXPECT_EQ(utc(2025, 3, 1).Local().String(), "2025-03-01 01:00:00 +0100 CET");
  EXPECT_EQ(utc(2025, 7, 1).Local().String(), "2025-07-01 02:00:00 +0200 CEST");
  EXPECT_EQ(utc(2025, 7, 1).Local().FormatRFC3339(), "2025-07-01T02:00:00+02:00");
  EXPECT_EQ(utc(2025, 7, 1).Local().Hour(), 2);

  // Wall times in the local zone, on both sides of the spring change
  // (2025-03-30 02:00 CET becomes 03:00 CEST).
  EXPECT_EQ(Time::Date(2025, 3, 30, 1, 30, 0, 0, Zone::Local()).UTC().FormatRFC3339(), "2025-03-30T00:30:00Z");
  // 01:30 is still CET (+1), so it maps to 00:30Z. 03:30 is already CEST (+2), so it maps to
  // 01:30Z. Two wall hours apart become one UTC hour apart.
  EXPECT_EQ(Time::Date(2025, 3, 30, 3, 30, 0, 0, Zone::Local()).UTC().FormatRFC3339(), "2025-03-30T01:30:00Z");

  // A parsed offset that is the local one at that instant gives the local zone.
  auto winter = ParseRFC3339("2025-01-10T08:00:00+01:00");
  ASSERT_TRUE(winter);
  // In January Berlin is at +01:00. The parsed offset matches it, so the result takes the local
  // zone and its CET name.
  EXPECT_TRUE(winter->Location().IsLocal());
  EXPECT_EQ(winter->String(), "2025-01-10 08:00:00 +0100 CET");
  auto other = ParseRFC3339("2025-01-10T08:00:00+02:00");
  ASSERT_TRUE(other);
  // +02:00 is not Berlin's January offset, so the result gets an unnamed fixed zone, and String
  // prints the offset twice.
  EXPECT_FALSE(other->Location().IsLocal());
  EXPECT_EQ(other->String(), "2025-01-10 08:00:00 +0200 +0200");
}

TEST(Time, LocalZoneWithZeroOffsetPrintsZ) {
  // London's winter offset is zero, so only the zone name tells the local zone apart from UTC
  // here.
  LocalZone london(kLondon);
  Time winter = utc(2025, 1, 10, 8).Local();
  // RFC 3339 prints Z for a zero offset even in a named local zone, while the -07:00 layout below
  // still writes +00:00.
  EXPECT_EQ(winter.FormatRFC3339(), "2025-01-10T08:00:00Z");
  EXPECT_EQ(winter.String(), "2025-01-10 08:00:00 +0000 GMT");
  EXPECT_EQ(winter.Format("2006-01-02T15:04:05.000000-07:00"), "2025-01-10T08:00:00.000000+00:00");
  // In July the rule adds an hour, so 08:00Z reads as 09:00+01:00.
  EXPECT_EQ(utc(2025, 7, 10, 8).Local().FormatRFC3339(), "2025-07-10T09:00:00+01:00");
}

TEST(Time, Parse) {
  // Each result is converted to UTC before comparing. So 10:00-05:00 becomes 15:00Z, and
  // 10:00:00.25+01:30 becomes 08:30:00.25Z.
  struct {
    std::string_view layout;
    const char* in;
    const char* wantUTC;  // RFC 3339 with nanoseconds, in UTC
  } ok[] = {
      {kRFC3339, "2026-05-01T10:00:00Z", "2026-05-01T10:00:00Z"},
      {kRFC3339, "2026-05-01T10:00:00-05:00", "2026-05-01T15:00:00Z"},
      {kRFC3339, "2026-05-01T10:00:00.25+01:30", "2026-05-01T08:30:00.25Z"},  // fraction not in the layout
      {kRFC3339Nano, "2026-05-01T10:00:00.123456789Z", "2026-05-01T10:00:00.123456789Z"},
      {kRFC3339Nano, "2026-05-01T10:00:00.1234567891Z", "2026-05-01T10:00:00.123456789Z"},
      {kRFC3339Nano, "2026-05-01T10:00:00Z", "2026-05-01T10:00:00Z"},
      {kRFC3339, "2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
      {"2006-01-02 15:04", "2026-05-01 10:04", "2026-05-01T10:04:00Z"},
      {"15:04:05", "10:04:05", "0000-01-01T10:04:05Z"},
      {"15:04:05.000", "10:04:05.120", "0000-01-01T10:04:05.12Z"},
      {"2 Jan 2006", "7 mar 2026", "2026-03-07T00:00:00Z"},
      {"20060102-150405", "20260501-100405", "2026-05-01T10:04:05Z"},
      {"2006-01-02T15:04:05.000000-07:00", "2026-05-01T10:04:05.123456+00:00", "2026-05-01T10:04:05.123456Z"},
      {"Jan _2 3:04PM", "Feb  3 12:30AM", "0000-02-03T00:30:00Z"},
      {"2006 002", "2024 060", "2024-02-29T00:00:00Z"},
  };
  // A layout with no date gives year 0, January 1. 002 reads a day of the year, so 060 in 2024 is
  // 31 + 29 = 60, February 29. A tenth fractional digit is dropped, not rounded.
  for (const auto& c : ok) {
    auto t = ParseTime(c.layout, c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().Message();
    EXPECT_EQ(t->UTC().FormatRFC3339Nano(), c.wantUTC) << c.in;
  }
  // When input does not match the layout, the message names the layout and the unmatched rest of
  // the input. Range errors and trailing text leave the layout out. An empty input fails on the
  // first element, 2006.
  struct {
    std::string_view layout;
    const char* in;
    const char* msg;
  } bad[] = {
      {kRFC3339, "2026-05-01", R"(parsing time "2026-05-01" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {kRFC3339, "26-05-01T10:00:00Z", R"(parsing time "26-05-01T10:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "26-05-01T10:00:00Z" as "2006")"},
      {kRFC3339, "2026-13-01T10:00:00Z", R"(parsing time "2026-13-01T10:00:00Z": month out of range)"},
      {kRFC3339, "2025-02-29T10:00:00Z", R"(parsing time "2025-02-29T10:00:00Z": day out of range)"},
      {kRFC3339, "2026-05-01T24:00:00Z", R"(parsing time "2026-05-01T24:00:00Z": hour out of range)"},
      {kRFC3339, "2026-05-01T10:00:00Zjunk", R"(parsing time "2026-05-01T10:00:00Zjunk": extra text: "junk")"},
      {kRFC3339, "2026-05-01T10:00:00+0500", R"(parsing time "2026-05-01T10:00:00+0500" as "2006-01-02T15:04:05Z07:00": cannot parse "+0500" as "Z07:00")"},
      {kRFC3339, "2026-05-01T10:00:00\xC3\xA9", R"(parsing time "2026-05-01T10:00:00\xc3\xa9" as "2006-01-02T15:04:05Z07:00": cannot parse "\xc3\xa9" as "Z07:00")"},
      {kRFC3339, "", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
  };
  for (const auto& c : bad) {
    auto t = ParseTime(c.layout, c.in);
    ASSERT_FALSE(t) << c.in;
    EXPECT_EQ(t.error().Message(), c.msg);
  }
}

TEST(Time, ParseTimeInReadsWallTimesInTheZone) {
  // Wall time 10:04 at -5 hours is 15:04 UTC. The result keeps this zone, so String shows EST.
  Zone est = Zone::Fixed("EST", -5 * 3600);
  auto t = ParseTimeIn("2006-01-02 15:04", "2026-05-01 10:04", est);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->UTC().FormatRFC3339(), "2026-05-01T15:04:00Z");
  EXPECT_EQ(t->String(), "2026-05-01 10:04:00 -0500 EST");
}

TEST(Time, HTTPDates) {
  // The three forms HTTP allows. The two-digit year 94 in the middle one is read as 1994.
  const char* forms[] = {
      "Sun, 06 Nov 1994 08:49:37 GMT",   // IMF-fixdate
      "Sunday, 06-Nov-94 08:49:37 GMT",  // RFC 850
      "Sun Nov  6 08:49:37 1994",        // asctime
  };
  for (const char* f : forms) {
    auto t = ParseHTTPTime(f);
    ASSERT_TRUE(t) << f << ": " << t.error().Message();
    EXPECT_EQ(t->UTC().FormatRFC3339(), "1994-11-06T08:49:37Z") << f;
    // Whichever form was read, FormatHTTPTime writes only the first one.
    EXPECT_EQ(FormatHTTPTime(*t), "Sun, 06 Nov 1994 08:49:37 GMT") << f;
  }
  // The instant is 10:00Z, shown as 06:00 in the -4 zone, yet it prints as 10:00 GMT because the
  // time is converted to UTC first.
  EXPECT_EQ(FormatHTTPTime(utc(2026, 5, 1, 10).In(Zone::Fixed("", -4 * 3600))), "Fri, 01 May 2026 10:00:00 GMT");
  // A date with no weekday and no zone matches none of the forms, and trailing text is rejected.
  EXPECT_FALSE(ParseHTTPTime("06 Nov 1994 08:49:37"));
  EXPECT_FALSE(ParseHTTPTime("Sun, 06 Nov 1994 08:49:37 GMT trailing"));
}

TEST(Time, DateNormalisesAndAccessors) {
  // Date carries out-of-range parts. Month 13 is January of the next year, and day 0 of March is
  // the last day of February. 25:61:-1 on January 1 is 01:00 plus 61 minutes minus a second, which
  // is 02:00:59 on January 2. AddDate carries the same way: January 31 plus a month is February
  // 31, which is March 3 in 2025.
  struct {
    Time t;
    const char* want;
  } cases[] = {
      {utc(2025, 13, 1), "2026-01-01T00:00:00Z"},
      {utc(2025, 3, 0), "2025-02-28T00:00:00Z"},
      {utc(2024, 2, 30), "2024-03-01T00:00:00Z"},
      {utc(2025, 0, 15), "2024-12-15T00:00:00Z"},
      {utc(2025, 1, 1, 25, 61, -1), "2025-01-02T02:00:59Z"},
      {utc(2025, 1, 1, 0, 0, 0, -1), "2024-12-31T23:59:59.999999999Z"},
      {utc(2025, 1, 31).AddDate(0, 1, 0), "2025-03-03T00:00:00Z"},  // Feb 31st carries over
      {utc(2024, 2, 29).AddDate(1, 0, 0), "2025-03-01T00:00:00Z"},
      {Time::FromUnixMilli(-1), "1969-12-31T23:59:59.999Z"},
      {Time::FromUnixNano(1700000000123456789), "2023-11-14T22:13:20.123456789Z"},
      {Time::FromUnix(1, -1), "1970-01-01T00:00:00.999999999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.FormatRFC3339Nano(), c.want);

  // The last day of leap year 2024 is day 366 and a Tuesday. One hour east of UTC it is already
  // 2025.
  Time t = utc(2024, 12, 31, 23, 59, 58, 7);
  EXPECT_EQ(t.Year(), 2024);
  EXPECT_EQ(t.Month(), 12);
  EXPECT_EQ(t.Day(), 31);
  EXPECT_EQ(t.Hour(), 23);
  EXPECT_EQ(t.Minute(), 59);
  EXPECT_EQ(t.Second(), 58);
  EXPECT_EQ(t.Nanosecond(), 7);
  EXPECT_EQ(t.Weekday(), 2);     // Tuesday
  EXPECT_EQ(t.YearDay(), 366);
  EXPECT_EQ(t.UnixNano(), 1735689598000000007);
  EXPECT_EQ(t.UnixMilli(), 1735689598000);
  EXPECT_EQ(t.In(Zone::Fixed("", 3600)).Year(), 2025);
}

TEST(Time, ArithmeticAndComparison) {
  Time a = utc(2026, 5, 1, 10);
  // Durations come from std::chrono literals. 10:00 plus 90 min 500 ms lands at 11:30:00.5.
  Time b = a.Add(90min + 500ms);
  EXPECT_EQ(b.FormatRFC3339Nano(), "2026-05-01T11:30:00.5Z");
  EXPECT_EQ(b.Sub(a), 90min + 500ms);
  EXPECT_EQ(a.Sub(b), -(90min + 500ms));
  EXPECT_EQ(a.Add(-1ns).FormatRFC3339Nano(), "2026-05-01T09:59:59.999999999Z");
  EXPECT_TRUE(a < b && b > a && a.Before(b) && b.After(a));
  // The same instant in two zones is equal.
  EXPECT_EQ(a, a.In(Zone::Fixed("X", 7200)));

  // Sub saturates instead of wrapping: the zero time is too far back.
  EXPECT_EQ(a.Sub(Time()), Duration::max());
  EXPECT_EQ(Time().Sub(a), Duration::min());
  EXPECT_EQ(Time().UnixNano(), INT64_MIN);

  // At 10:07:29.6, truncating to 1s drops the .6 and rounding goes up to :30. Rounding to 15
  // minutes goes down, because 7:29.6 is short of the halfway 7:30.
  Time t = utc(2026, 5, 1, 10, 7, 29, 600000000);
  EXPECT_EQ(t.Truncate(1s).FormatRFC3339Nano(), "2026-05-01T10:07:29Z");
  EXPECT_EQ(t.Round(1s).FormatRFC3339Nano(), "2026-05-01T10:07:30Z");
  EXPECT_EQ(t.Truncate(1h).FormatRFC3339Nano(), "2026-05-01T10:00:00Z");
  EXPECT_EQ(t.Round(15min).FormatRFC3339Nano(), "2026-05-01T10:00:00Z");
  // A zero duration leaves the time unchanged.
  EXPECT_EQ(t.Round(0s), t);
  // Before the Unix epoch rounding still goes down, not toward 1970.
  EXPECT_EQ(Time::FromUnix(-1, 500000000).Truncate(1s).Unix(), -1);
}

}  // namespace
}  // namespace base
