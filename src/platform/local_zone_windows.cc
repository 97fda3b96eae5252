// The local zone on Windows: a POSIX rule in TZ when one is set (tests and
// the odd administrator pin the zone that way; the C runtime reads such rules
// wrongly, so we parse them ourselves), else the machine's time-zone setting
// for the instant's year, which carries that year's daylight-saving dates.
#include "platform/local_zone.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <cstdio>
#include <optional>

#include "base/civil.h"
#include "base/tz_rule.h"

namespace platform {

namespace {

std::mutex mu;
std::shared_ptr<const std::optional<base::TzRule>> override_;  // guarded by mu

std::optional<std::string> envTZ() {
  wchar_t buf[256];
  DWORD n = GetEnvironmentVariableW(L"TZ", buf, 256);
  if (n == 0 || n >= 256) return std::nullopt;
  std::string s;
  for (DWORD i = 0; i < n; ++i) {
    if (buf[i] > 0x7f) return std::nullopt;  // rules are ASCII
    s += static_cast<char>(buf[i]);
  }
  return s;
}

std::shared_ptr<const std::optional<base::TzRule>> loadOverride() {
  auto tz = envTZ();
  return std::make_shared<const std::optional<base::TzRule>>(tz ? base::TzRule::Parse(*tz) : std::nullopt);
}

std::shared_ptr<const std::optional<base::TzRule>> currentOverride() {
  std::lock_guard lock(mu);
  if (!override_) override_ = loadOverride();
  return override_;
}

// The usual abbreviations of the zones our shops sit in; other zones print
// their offset ("+0530"), as zones without a known abbreviation do elsewhere.
struct Abbrev {
  const wchar_t* name;  // the zone's standard name in the registry
  const char* std;
  const char* dst;
};
constexpr Abbrev kAbbrevs[] = {
    {L"Eastern Standard Time", "EST", "EDT"},   {L"Central Standard Time", "CST", "CDT"},
    {L"Mountain Standard Time", "MST", "MDT"},  {L"US Mountain Standard Time", "MST", "MST"},
    {L"Pacific Standard Time", "PST", "PDT"},   {L"Alaskan Standard Time", "AKST", "AKDT"},
    {L"Hawaiian Standard Time", "HST", "HST"},  {L"Atlantic Standard Time", "AST", "ADT"},
    {L"Newfoundland Standard Time", "NST", "NDT"}, {L"UTC", "UTC", "UTC"},
};

std::string numericAbbrev(int offset) {
  char buf[8];
  int m = offset < 0 ? -offset / 60 : offset / 60;
  if (m % 60 == 0) snprintf(buf, sizeof buf, "%c%02d", offset < 0 ? '-' : '+', m / 60);
  else snprintf(buf, sizeof buf, "%c%02d%02d", offset < 0 ? '-' : '+', m / 60, m % 60);
  return buf;
}

std::string abbrevOf(const DYNAMIC_TIME_ZONE_INFORMATION& z, bool dst, int offset) {
  for (const Abbrev& a : kAbbrevs)
    if (wcscmp(z.StandardName, a.name) == 0 || wcscmp(z.TimeZoneKeyName, a.name) == 0) return dst ? a.dst : a.std;
  return numericAbbrev(offset);
}

// Days since 1970-01-01 of a change date in a year: wMonth, wDayOfWeek and
// wDay as the week of the month (5 = the last).
int64_t changeDay(const SYSTEMTIME& t, int64_t year) {
  if (t.wYear != 0) return base::civil::DaysFromDate(t.wYear, t.wMonth, t.wDay);  // an absolute date
  int64_t first = base::civil::DaysFromDate(year, t.wMonth, 1);
  int firstWeekday = static_cast<int>(base::civil::FloorMod(first + 4, 7));
  int64_t day = first + (t.wDayOfWeek - firstWeekday + 7) % 7 + int64_t{t.wDay - 1} * 7;
  while (day >= first + base::civil::DaysIn(t.wMonth, year)) day -= 7;
  return day;
}

int64_t timeOfDay(const SYSTEMTIME& t) { return int64_t{t.wHour} * 3600 + t.wMinute * 60 + t.wSecond; }

// The machine's zone and one year's rules, read from the registry at most
// once a minute: a changed zone setting is seen soon, and formatting many
// times does not read the registry each time.
struct YearRules {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  TIME_ZONE_INFORMATION rules{};
  int64_t year = 0;
  ULONGLONG readAt = 0;
  bool ok = false;
};
std::mutex rulesMu;
YearRules cached;  // guarded by rulesMu

YearRules rulesFor(int64_t unixSec) {
  std::lock_guard lock(rulesMu);
  ULONGLONG now = GetTickCount64();
  bool fresh = cached.readAt != 0 && now - cached.readAt < 60000;
  if (!fresh) {
    cached.ok = GetDynamicTimeZoneInformation(&cached.zone) != TIME_ZONE_ID_INVALID;
    cached.year = 0;
    cached.readAt = now;
  }
  if (!cached.ok) return cached;
  // Windows biases are minutes west of UTC.
  int64_t year = base::civil::FromWallSeconds(unixSec - int64_t{cached.zone.Bias} * 60).year;
  if (year != cached.year) {
    const DYNAMIC_TIME_ZONE_INFORMATION& dz = cached.zone;
    TIME_ZONE_INFORMATION& tz = cached.rules;
    if (year < 1601 || year > 30827 || !GetTimeZoneInformationForYear(static_cast<USHORT>(year), &cached.zone, &tz)) {
      tz.Bias = dz.Bias;
      tz.StandardBias = dz.StandardBias;
      tz.DaylightBias = dz.DaylightBias;
      tz.StandardDate = dz.StandardDate;
      tz.DaylightDate = dz.DaylightDate;
    }
    cached.year = year;
  }
  return cached;
}

LocalZoneInfo systemZoneAt(int64_t unixSec) {
  YearRules r = rulesFor(unixSec);
  if (!r.ok) return {"UTC", 0};
  const DYNAMIC_TIME_ZONE_INFORMATION& dz = r.zone;
  const TIME_ZONE_INFORMATION& tz = r.rules;
  int64_t year = r.year;
  int stdOffset = -(tz.Bias + tz.StandardBias) * 60;
  int dstOffset = -(tz.Bias + tz.DaylightBias) * 60;
  if (tz.DaylightDate.wMonth == 0 || tz.StandardDate.wMonth == 0)
    return {abbrevOf(dz, false, stdOffset), stdOffset};
  // The start of daylight time is given in standard time, its end in
  // daylight time.
  int64_t start = changeDay(tz.DaylightDate, year) * 86400 + timeOfDay(tz.DaylightDate) - stdOffset;
  int64_t end = changeDay(tz.StandardDate, year) * 86400 + timeOfDay(tz.StandardDate) - dstOffset;
  bool dst = start < end ? (unixSec >= start && unixSec < end) : !(unixSec >= end && unixSec < start);
  int offset = dst ? dstOffset : stdOffset;
  return {abbrevOf(dz, dst, offset), offset};
}

}  // namespace

LocalZoneInfo LocalZoneAt(int64_t unixSec) {
  auto rule = currentOverride();
  if (*rule) {
    base::TzRule::Info info = (*rule)->At(unixSec);
    return {std::move(info.abbrev), info.offset};
  }
  return systemZoneAt(unixSec);
}

void ReloadLocalZone() {
  auto fresh = loadOverride();
  {
    std::lock_guard lock(rulesMu);
    cached.readAt = 0;
  }
  std::lock_guard lock(mu);
  override_ = std::move(fresh);
}

void SetLocalZoneForTest(std::string_view tz) {
  std::wstring w(tz.begin(), tz.end());
  SetEnvironmentVariableW(L"TZ", w.c_str());
  ReloadLocalZone();
  UseLocalZone();
}

}  // namespace platform
