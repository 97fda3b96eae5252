// Go's layout engine: a layout is literal text with elements of the
// reference time "Mon Jan 2 15:04:05 MST 2006" in it, found left to right.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/civil.h"
#include "base/gofmt.h"
#include "base/gotime.h"

namespace base {
namespace {

// Kinds of layout element; kNone marks a chunk in which no element was found, so all that is left
// of the layout is literal.
enum Std {
  kNone,
  kLongMonth,      // January
  kMonth,          // Jan
  kNumMonth,       // 1
  kZeroMonth,      // 01
  kLongWeekDay,    // Monday
  kWeekDay,        // Mon
  kDay,            // 2
  kUnderDay,       // _2
  kZeroDay,        // 02
  kUnderYearDay,   // __2
  kZeroYearDay,    // 002
  kHour,           // 15
  kHour12,         // 3
  kZeroHour12,     // 03
  kMinute,         // 4
  kZeroMinute,     // 04
  kSecond,         // 5
  kZeroSecond,     // 05
  kLongYear,       // 2006
  kYear,           // 06
  kPM,             // PM
  kpm,             // pm
  kTZ,             // MST
  kISO8601TZ,      // Z0700
  kISO8601SecondsTZ,       // Z070000
  kISO8601ShortTZ,         // Z07
  kISO8601ColonTZ,         // Z07:00
  kISO8601ColonSecondsTZ,  // Z07:00:00
  kNumTZ,                  // -0700
  kNumSecondsTZ,           // -070000
  kNumShortTZ,             // -07
  kNumColonTZ,             // -07:00
  kNumColonSecondsTZ,      // -07:00:00
  kFracSecond0,            // .0, .00, ... (digits kept)
  kFracSecond9,            // .9, .99, ... (trailing zeros dropped)
};

// One step of a layout walk: Format and parse handle the element, then continue with suffix.
// fracDigits and fracSep are set only for fraction elements.
struct Chunk {
  std::string_view prefix;  // literal text before the element
  Std std = kNone;
  std::string_view elem;    // the element's text in the layout
  int fracDigits = 0;
  char fracSep = '.';
  std::string_view suffix;  // the layout after the element
};

bool startsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool isDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The first element of the layout (Go's nextStdChunk).
Chunk nextChunk(std::string_view layout) {
  auto at = [&](size_t i, std::string_view word) { return layout.substr(i, word.size()) == word; };
  auto found = [&](size_t i, Std std, size_t len) {
    Chunk c;
    c.prefix = layout.substr(0, i);
    c.std = std;
    c.elem = layout.substr(i, len);
    c.suffix = layout.substr(i + len);
    return c;
  };
  for (size_t i = 0; i < layout.size(); i++) {
    switch (layout[i]) {
      case 'J':
        if (at(i, "January")) return found(i, kLongMonth, 7);
        if (at(i, "Jan") && !startsWithLower(layout.substr(i + 3))) return found(i, kMonth, 3);
        break;
      case 'M':
        if (at(i, "Monday")) return found(i, kLongWeekDay, 6);
        if (at(i, "Mon") && !startsWithLower(layout.substr(i + 3))) return found(i, kWeekDay, 3);
        if (at(i, "MST")) return found(i, kTZ, 3);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          // The second digit picks the element: "01" month, "02" day, "03" 12-hour hour, "04"
          // minute, "05" second, "06" two-digit year.
          static const Std kZero[] = {kZeroMonth, kZeroDay, kZeroHour12, kZeroMinute, kZeroSecond, kYear};
          return found(i, kZero[layout[i + 1] - '1'], 2);
        }
        // Reached only when the next byte is not 1 to 6, as in "002".
        if (at(i, "002")) return found(i, kZeroYearDay, 3);
        break;
      case '1':
        if (at(i, "15")) return found(i, kHour, 2);
        return found(i, kNumMonth, 1);
      case '2':
        if (at(i, "2006")) return found(i, kLongYear, 4);
        return found(i, kDay, 1);
      case '_':
        if (at(i, "_2")) {
          // "_2006" is a literal underscore and the year.
          if (at(i + 1, "2006")) return found(i + 1, kLongYear, 4);
          return found(i, kUnderDay, 2);
        }
        if (at(i, "__2")) return found(i, kUnderYearDay, 3);
        break;
      case '3':
        return found(i, kHour12, 1);
      case '4':
        return found(i, kMinute, 1);
      case '5':
        return found(i, kSecond, 1);
      case 'P':
        if (at(i, "PM")) return found(i, kPM, 2);
        break;
      case 'p':
        if (at(i, "pm")) return found(i, kpm, 2);
        break;
      case '-':
        if (at(i, "-070000")) return found(i, kNumSecondsTZ, 7);
        if (at(i, "-07:00:00")) return found(i, kNumColonSecondsTZ, 9);
        if (at(i, "-0700")) return found(i, kNumTZ, 5);
        if (at(i, "-07:00")) return found(i, kNumColonTZ, 6);
        if (at(i, "-07")) return found(i, kNumShortTZ, 3);
        break;
      case 'Z':
        if (at(i, "Z070000")) return found(i, kISO8601SecondsTZ, 7);
        if (at(i, "Z07:00:00")) return found(i, kISO8601ColonSecondsTZ, 9);
        if (at(i, "Z0700")) return found(i, kISO8601TZ, 5);
        if (at(i, "Z07:00")) return found(i, kISO8601ColonTZ, 6);
        if (at(i, "Z07")) return found(i, kISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) j++;
          // Only a run of one repeated digit that ends here is a fraction.
          if (!isDigitAt(layout, j)) {
            // Example ".05": the run "0" is followed by '5', so the '.' stays literal and the scan
            // goes on to find "05" as the zero-padded second.
            Chunk c = found(i, ch == '0' ? kFracSecond0 : kFracSecond9, j - i);
            // The number of repeated digits, not counting the separator: ".000" gives 3.
            c.fracDigits = static_cast<int>(j - (i + 1));
            c.fracSep = layout[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  // No element is left, so the whole layout is literal text.
  Chunk c;
  c.prefix = layout;
  return c;
}

const char* const kLongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
const char* const kLongDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Go's appendInt: x in decimal, zero-padded to `width` digits.
void appendInt(std::string& b, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    b += '-';
    u = 0 - u;
  }
  std::string digits = std::to_string(u);
  if (static_cast<int>(digits.size()) < width) b.append(width - digits.size(), '0');
  b += digits;
}

// nsec is written as nine digits and cut to fracDigits, at most nine. With ".999" and 500000000
// ns, "500" becomes ".5" once trailing zeros are trimmed. kFracSecond0 keeps the zeros: ".000"
// with 0 ns writes ".000".
void appendNano(std::string& b, int nsec, const Chunk& c) {
  bool trim = c.std == kFracSecond9;
  if (trim && (c.fracDigits == 0 || nsec == 0)) return;
  size_t start = b.size();
  b += c.fracSep;
  std::string digits;
  appendInt(digits, nsec, 9);
  b += digits.substr(0, static_cast<size_t>(std::min(c.fracDigits, 9)));
  if (trim) {
    while (b.size() > start && b.back() == '0') b.pop_back();
    // With 1000 ns and ".999" all three kept digits are zero, so the separator goes too and
    // nothing is written.
    if (b.size() == start + 1) b.pop_back();
  }
}

// Only the ISO forms write 'Z' for a zero offset, and only they read it back.
bool isISO(Std s) {
  return s == kISO8601TZ || s == kISO8601SecondsTZ || s == kISO8601ShortTZ || s == kISO8601ColonTZ ||
         s == kISO8601ColonSecondsTZ;
}

// offset is in seconds east of UTC. The sign comes from the whole minutes, hours and minutes are
// taken from those, and seconds from the full offset. Example -12600: kNumTZ writes "-0330",
// kNumColonTZ "-03:30", kNumShortTZ "-03", kNumSecondsTZ "-033000".
void appendOffset(std::string& b, Std std, int offset) {
  if (offset == 0 && isISO(std)) {
    b += 'Z';
    return;
  }
  int zone = offset / 60;
  int abs = offset;
  if (zone < 0) {
    b += '-';
    zone = -zone;
    abs = -abs;
  } else {
    b += '+';
  }
  appendInt(b, zone / 60, 2);
  bool colon = std == kISO8601ColonTZ || std == kNumColonTZ || std == kISO8601ColonSecondsTZ ||
               std == kNumColonSecondsTZ;
  if (colon) b += ':';
  if (std != kNumShortTZ && std != kISO8601ShortTZ) appendInt(b, zone % 60, 2);
  if (std == kISO8601SecondsTZ || std == kNumSecondsTZ || std == kISO8601ColonSecondsTZ || std == kNumColonSecondsTZ) {
    if (colon) b += ':';
    appendInt(b, abs % 60, 2);
  }
}

}  // namespace

// The instant is turned into wall fields once, by adding the zone's offset to its Unix seconds.
// Each loop pass appends a chunk's literal text and then its element's value; the pass that finds
// no element has just written the layout's tail and ends the loop.
std::string Time::Format(std::string_view layout) const {
  Zone::Info zone = ZoneInfo();
  civil::Fields f = civil::FromWallSeconds(Unix() + zone.offset);
  std::string b;
  b.reserve(layout.size() + 10);
  while (!layout.empty()) {
    Chunk c = nextChunk(layout);
    b += c.prefix;
    if (c.std == kNone) break;
    layout = c.suffix;
    // Hours 0 and 12 both show as 12; 13 shows as 1.
    int hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
    switch (c.std) {
      case kNone: break;
      // FloorMod keeps the two digits in 0 to 99 even for years before zero.
      case kYear: appendInt(b, civil::FloorMod(f.year, 100), 2); break;
      case kLongYear: appendInt(b, f.year, 4); break;
      case kMonth: b += std::string_view(kLongMonthNames[f.month - 1]).substr(0, 3); break;
      case kLongMonth: b += kLongMonthNames[f.month - 1]; break;
      case kNumMonth: appendInt(b, f.month, 0); break;
      case kZeroMonth: appendInt(b, f.month, 2); break;
      case kWeekDay: b += std::string_view(kLongDayNames[f.weekday]).substr(0, 3); break;
      case kLongWeekDay: b += kLongDayNames[f.weekday]; break;
      case kDay: appendInt(b, f.day, 0); break;
      case kUnderDay:
        // Day 5 is written as " 5".
        if (f.day < 10) b += ' ';
        appendInt(b, f.day, 0);
        break;
      case kZeroDay: appendInt(b, f.day, 2); break;
      case kUnderYearDay:
        // Pads the day of the year to three columns with blanks: 5 gives "  5", 45 gives " 45".
        if (f.yearDay < 100) b += f.yearDay < 10 ? "  " : " ";
        appendInt(b, f.yearDay, 0);
        break;
      case kZeroYearDay: appendInt(b, f.yearDay, 3); break;
      case kHour: appendInt(b, f.hour, 2); break;
      case kHour12: appendInt(b, hour12, 0); break;
      case kZeroHour12: appendInt(b, hour12, 2); break;
      case kMinute: appendInt(b, f.minute, 0); break;
      case kZeroMinute: appendInt(b, f.minute, 2); break;
      case kSecond: appendInt(b, f.second, 0); break;
      case kZeroSecond: appendInt(b, f.second, 2); break;
      case kPM: b += f.hour >= 12 ? "PM" : "AM"; break;
      case kpm: b += f.hour >= 12 ? "pm" : "am"; break;
      case kTZ:
        if (!zone.name.empty()) {
          b += zone.name;
        } else {
          // An unnamed offset still needs a zone: Go prints it as -0700.
          appendOffset(b, kNumTZ, zone.offset);
        }
        break;
      case kFracSecond0:
      case kFracSecond9: appendNano(b, Nanosecond(), c); break;
      // Every remaining element is a numeric or ISO offset.
      default: appendOffset(b, c.std, zone.offset); break;
    }
  }
  return b;
}

namespace {

// Fields filled in as elements are read. A value of -1 in month, day or yday means not given, so
// the date can be defaulted or cross-checked afterwards; the time of day defaults to zero.
struct ParseState {
  int64_t year = 0;
  int month = -1, day = -1, yday = -1;
  int hour = 0, min = 0, sec = 0;
  int64_t nsec = 0;
  bool pmSet = false, amSet = false;
  bool utc = false;        // "Z" or "UTC" seen
  int zoneOffset = -1;     // -1: none seen (Go's sentinel)
  bool haveOffset = false;
  std::string zoneName;
};

// Go's getnum: one or two digits, exactly two when fixed.
bool getnum(std::string_view& s, bool fixed, int& out) {
  if (!isDigitAt(s, 0)) return false;
  if (!isDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// Up to three digits; fixed needs all three, as "002" does.
bool getnum3(std::string_view& s, bool fixed, int& out) {
  int n = 0, i = 0;
  for (; i < 3 && isDigitAt(s, i); i++) n = n * 10 + (s[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  s.remove_prefix(i);
  return true;
}

// Only ASCII blanks are skipped; tabs are not.
std::string_view cutspace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Matches the literal prefix; a run of blanks matches any run of blanks.
bool skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return false;
      prefix = cutspace(prefix);
      value = cutspace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Index of the name (or of its first three letters when `shortNames`) that
// starts value, ignoring ASCII case; -1 when none does.
int lookupName(std::string_view& value, const char* const* names, int count, bool shortNames) {
  for (int i = 0; i < count; i++) {
    std::string_view name = names[i];
    if (shortNames) name = name.substr(0, 3);
    if (value.size() < name.size()) continue;
    bool same = true;
    for (size_t j = 0; j < name.size() && same; j++) same = lowerASCII(value[j]) == lowerASCII(name[j]);
    if (same) {
      value.remove_prefix(name.size());
      return i;
    }
  }
  return -1;
}

// Length of a zone abbreviation at the start of value (Go's
// parseTimeZone), 0 when there is none.
size_t timeZoneLength(std::string_view v) {
  if (v.size() < 3) return 0;
  if (v.substr(0, 4) == "ChST" || v.substr(0, 4) == "MeST") return 4;
  if (v.substr(0, 3) == "GMT") {
    // "GMT" with an optional signed hour offset.
    if (v.size() > 3 && (v[3] == '+' || v[3] == '-')) {
      size_t i = 4;
      // Accumulation stops once hours passes 24, so a long run of digits cannot overflow.
      int hours = 0;
      while (isDigitAt(v, i) && hours <= 24) hours = hours * 10 + (v[i++] - '0');
      if (i > 4 && hours <= 23) return i;
    }
    return 3;
  }
  if (v[0] == '+' || v[0] == '-') {
    size_t i = 1;
    int hours = 0;
    while (isDigitAt(v, i) && hours <= 24) hours = hours * 10 + (v[i++] - '0');
    return i > 1 && hours <= 23 ? i : 0;
  }
  size_t upper = 0;
  while (upper < 6 && upper < v.size() && v[upper] >= 'A' && v[upper] <= 'Z') upper++;
  switch (upper) {
    case 3: return 3;
    case 4: return v[3] == 'T' || v.substr(0, 4) == "WITA" ? 4 : 0;
    case 5: return v[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

// Reads a fixed-width offset at known positions, need being the form's byte length; those bytes
// are consumed before the digits are checked. An out-of-range part sets rangeErr but still
// succeeds, leaving the caller to report it. Example "-07:30" as kNumColonTZ: 7 h, 30 min, offset
// -27000 seconds.
bool parseOffset(std::string_view& value, Std std, int& offset, const char*& rangeErr) {
  std::string_view sign, hour, min, secs = "00";
  bool colon = std == kISO8601ColonTZ || std == kNumColonTZ;
  bool colonSecs = std == kISO8601ColonSecondsTZ || std == kNumColonSecondsTZ;
  bool shortTZ = std == kISO8601ShortTZ || std == kNumShortTZ;
  bool secsTZ = std == kISO8601SecondsTZ || std == kNumSecondsTZ;
  size_t need = colon ? 6 : colonSecs ? 9 : shortTZ ? 3 : secsTZ ? 7 : 5;
  if (value.size() < need) return false;
  sign = value.substr(0, 1);
  hour = value.substr(1, 2);
  if (colon) {
    if (value[3] != ':') return false;
    min = value.substr(4, 2);
  } else if (colonSecs) {
    if (value[3] != ':' || value[6] != ':') return false;
    min = value.substr(4, 2);
    secs = value.substr(7, 2);
  } else if (shortTZ) {
    min = "00";
  } else {
    min = value.substr(3, 2);
    if (secsTZ) secs = value.substr(5, 2);
  }
  value.remove_prefix(need);
  int hr = 0, mm = 0, ss = 0;
  if (!getnum(hour, true, hr) || !getnum(min, true, mm) || !getnum(secs, true, ss)) return false;
  // Offsets of 24 hours or 60 minutes are written in the wild; Go lets
  // them through.
  if (hr > 24) rangeErr = "time zone offset hour";
  if (mm > 60) rangeErr = "time zone offset minute";
  if (ss > 60) rangeErr = "time zone offset second";
  offset = (hr * 60 + mm) * 60 + ss;
  // The sign is checked last; any byte but '+' or '-' in its place fails.
  if (sign[0] == '-') offset = -offset;
  else if (sign[0] != '+') return false;
  return true;
}

// Go's parseNanoseconds: value starts with the separator and has n bytes
// of fraction including it.
bool parseNanos(std::string_view value, size_t n, int64_t& ns) {
  if (value.empty() || (value[0] != '.' && value[0] != ',')) return false;
  if (n > 10) n = 10;
  int64_t v = 0;
  for (size_t i = 1; i < n; i++) {
    if (!isDigitAt(value, i)) return false;
    v = v * 10 + (value[i] - '0');
  }
  for (size_t i = n; i < 10; i++) v *= 10;
  ns = v;
  return true;
}

Error parseError(std::string_view layout, std::string_view value, std::string_view layoutElem,
                 std::string_view valueElem) {
  return Error("parsing time " + QuoteASCII(value) + " as " + QuoteASCII(layout) + ": cannot parse " +
               QuoteASCII(valueElem) + " as " + QuoteASCII(layoutElem));
}

Error parseMessage(std::string_view value, std::string_view message) {
  return Error("parsing time " + QuoteASCII(value) + std::string(message));
}

// Walks layout and value together chunk by chunk: the literal prefix must match, then the element
// is read into p. hold keeps where the element began for the error message. Once the layout is
// used up, the value must be used up too. Range errors are reported before mismatches.
Result<Time> parse(std::string_view alayout, std::string_view avalue, const Zone& defaultZone, const Zone& local) {
  std::string_view layout = alayout, value = avalue;
  ParseState p;
  const char* rangeErr = nullptr;
  for (;;) {
    Chunk c = nextChunk(layout);
    if (!skip(value, c.prefix)) return Fail(parseError(alayout, avalue, c.prefix, value));
    if (c.std == kNone) {
      if (!value.empty()) return Fail(parseMessage(avalue, ": extra text: " + QuoteASCII(value)));
      break;
    }
    layout = c.suffix;
    std::string_view hold = value;
    bool ok = true;
    int n = 0;
    switch (c.std) {
      case kYear:
        if (value.size() < 2 || !isDigitAt(value, 0) || !isDigitAt(value, 1)) {
          ok = false;
          break;
        }
        n = (value[0] - '0') * 10 + (value[1] - '0');
        value.remove_prefix(2);
        // "68" reads as 2068, "69" as 1969.
        p.year = n >= 69 ? 1900 + n : 2000 + n;
        break;
      case kLongYear:
        if (value.size() < 4 || !isDigitAt(value, 0) || !isDigitAt(value, 1) || !isDigitAt(value, 2) ||
            !isDigitAt(value, 3)) {
          ok = false;
          break;
        }
        p.year = (value[0] - '0') * 1000 + (value[1] - '0') * 100 + (value[2] - '0') * 10 + (value[3] - '0');
        value.remove_prefix(4);
        break;
      case kMonth:
      case kLongMonth:
        n = lookupName(value, kLongMonthNames, 12, c.std == kMonth);
        ok = n >= 0;
        // On failure n is -1, but ok is false and the loop returns before month is used.
        p.month = n + 1;
        break;
      case kNumMonth:
      case kZeroMonth:
        ok = getnum(value, c.std == kZeroMonth, p.month);
        if (ok && (p.month <= 0 || p.month > 12)) rangeErr = "month";
        break;
      case kWeekDay:
      case kLongWeekDay:
        // The day of the week is read and checked as a name, not against the date.
        ok = lookupName(value, kLongDayNames, 7, c.std == kWeekDay) >= 0;
        break;
      case kDay:
      case kUnderDay:
      case kZeroDay:
        // "_2" lets one leading blank stand in for a tens digit.
        if (c.std == kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = getnum(value, c.std == kZeroDay, p.day);
        break;
      case kUnderYearDay:
      case kZeroYearDay:
        for (int i = 0; i < 2 && c.std == kUnderYearDay && !value.empty() && value[0] == ' '; i++)
          value.remove_prefix(1);
        ok = getnum3(value, c.std == kZeroYearDay, p.yday);
        break;
      case kHour:
        ok = getnum(value, false, p.hour);
        if (ok && p.hour >= 24) rangeErr = "hour";
        break;
      case kHour12:
      case kZeroHour12:
        ok = getnum(value, c.std == kZeroHour12, p.hour);
        // A 12-hour hour of 0 is accepted.
        if (ok && p.hour > 12) rangeErr = "hour";
        break;
      case kMinute:
      case kZeroMinute:
        ok = getnum(value, c.std == kZeroMinute, p.min);
        if (ok && p.min >= 60) rangeErr = "minute";
        break;
      case kSecond:
      case kZeroSecond: {
        ok = getnum(value, c.std == kZeroSecond, p.sec);
        if (!ok) break;
        if (p.sec >= 60) {
          rangeErr = "second";
          break;
        }
        // A fraction in the value is read even when the layout has none
        // right here, so RFC 3339 accepts "10:00:00.5Z".
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && isDigitAt(value, 1)) {
          // If the layout's next element is a fraction, the digits are left for that element to
          // read.
          Std next = nextChunk(layout).std;
          if (next == kFracSecond0 || next == kFracSecond9) break;
          size_t k = 2;
          while (isDigitAt(value, k)) k++;
          ok = parseNanos(value, k, p.nsec);
          value.remove_prefix(k);
        }
        break;
      }
      case kPM:
      case kpm: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        std::string_view s = value.substr(0, 2);
        value.remove_prefix(2);
        if (c.std == kPM ? s == "PM" : s == "pm") p.pmSet = true;
        else if (c.std == kPM ? s == "AM" : s == "am") p.amSet = true;
        else ok = false;
        break;
      }
      case kTZ: {
        // "UTC" is checked before the general rules, which would also take it as three capitals
        // but would not set utc.
        if (value.substr(0, 3) == "UTC") {
          p.utc = true;
          value.remove_prefix(3);
          break;
        }
        size_t len = timeZoneLength(value);
        if (len == 0) {
          ok = false;
          break;
        }
        p.zoneName = std::string(value.substr(0, len));
        value.remove_prefix(len);
        break;
      }
      case kFracSecond0: {
        size_t digits = 1 + static_cast<size_t>(c.fracDigits);
        // kFracSecond0 needs exactly its digit count: ".000" needs the separator and three digits.
        if (value.size() < digits) {
          ok = false;
          break;
        }
        ok = parseNanos(value, digits, p.nsec);
        value.remove_prefix(digits);
        break;
      }
      case kFracSecond9: {
        // A missing fraction is allowed here: ok stays true and nothing is consumed.
        if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !isDigitAt(value, 1)) break;  // omitted
        size_t k = 1;
        while (isDigitAt(value, k)) k++;
        ok = parseNanos(value, k, p.nsec);
        value.remove_prefix(k);
        break;
      }
      case kNone:
        break;
      default:
        // An ISO form also accepts "Z", meaning UTC.
        if (isISO(c.std) && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          p.utc = true;
          break;
        }
        ok = parseOffset(value, c.std, p.zoneOffset, rangeErr);
        p.haveOffset = ok;
        break;
    }
    if (rangeErr) return Fail(parseMessage(avalue, std::string(": ") + rangeErr + " out of range"));
    if (!ok) return Fail(parseError(alayout, avalue, c.elem, hold));
  }
  // 1 PM becomes 13, 12 PM stays 12 and 12 AM becomes 0; a 24-hour hour of 13 or more is left
  // untouched.
  if (p.pmSet && p.hour < 12) p.hour += 12;
  else if (p.amSet && p.hour == 12) p.hour = 0;

  if (p.yday >= 0) {
    // A day of the year fixes month and day, and must agree with them.
    if (p.yday < 1 || p.yday > (civil::IsLeap(p.year) ? 366 : 365))
      return Fail(parseMessage(avalue, ": day-of-year out of range"));
    // Example, day 60: in a leap year 60 - 31 = 29 fits in February, giving Feb 29; otherwise 29
    // exceeds February's 28, giving March 1.
    int m = 1, d = p.yday;
    while (d > civil::DaysIn(m, p.year)) d -= civil::DaysIn(m++, p.year);
    if (p.month >= 0 && p.month != m) return Fail(parseMessage(avalue, ": day-of-year does not match month"));
    if (p.day >= 0 && p.day != d) return Fail(parseMessage(avalue, ": day-of-year does not match day"));
    p.month = m;
    p.day = d;
  } else {
    // Without a day of the year, a missing month or day becomes 1; the year defaults to 0.
    if (p.month < 0) p.month = 1;
    if (p.day < 0) p.day = 1;
  }
  // Catches dates such as February 30 or day 0.
  if (p.day < 1 || p.day > civil::DaysIn(p.month, p.year)) return Fail(parseMessage(avalue, ": day out of range"));

  int year = static_cast<int>(p.year);
  if (p.utc) return Time::Date(year, p.month, p.day, p.hour, p.min, p.sec, p.nsec, Zone::UTC());
  // The wall time is read as UTC and moved back by the offset: "10:00 +0200" is 08:00 UTC.
  if (p.haveOffset) {
    Time t = Time::Date(year, p.month, p.day, p.hour, p.min, p.sec, p.nsec, Zone::UTC()).Add(
        Duration(-int64_t{p.zoneOffset} * 1000000000));
    // The zone the caller reads in wins when its offset was in force then.
    if (local.At(t.Unix()).offset == p.zoneOffset) return t.In(local);
    // Otherwise the offset stands alone in an unnamed fixed zone.
    return t.In(Zone::Fixed("", p.zoneOffset));
  }
  // A name is matched against the reading zone. The zone's offset at the wall time read as UTC is
  // tried, and kept only if the name still applies at the shifted instant, which can differ near a
  // transition.
  if (!p.zoneName.empty()) {
    Time t = Time::Date(year, p.month, p.day, p.hour, p.min, p.sec, p.nsec, Zone::UTC());
    Zone::Info near = local.At(t.Unix());
    if (near.name == p.zoneName) {
      Time shifted = t.Add(Duration(-int64_t{near.offset} * 1000000000));
      if (local.At(shifted.Unix()).name == p.zoneName) return shifted.In(local);
    }
    // "GMT+3": the abbreviation's own hour offset (its digits were checked).
    int offset = 0;
    if (p.zoneName.size() > 4 && p.zoneName.compare(0, 3, "GMT") == 0) {
      for (size_t i = 4; i < p.zoneName.size(); i++) offset = offset * 10 + (p.zoneName[i] - '0');
      offset *= p.zoneName[3] == '-' ? -3600 : 3600;
    }
    // An unknown name gets offset 0 unless it is GMT with hours: "GMT-3" gives -10800 seconds, so
    // the instant falls three hours after the wall time.
    return t.Add(Duration(-int64_t{offset} * 1000000000)).In(Zone::Fixed(p.zoneName, offset));
  }
  // No zone in the value: the wall time is taken in defaultZone.
  return Time::Date(year, p.month, p.day, p.hour, p.min, p.sec, p.nsec, defaultZone);
}

}  // namespace

// UTC places values that carry no zone; the local zone is used only to recognise offsets and names
// in the value.
Result<Time> ParseTime(std::string_view layout, std::string_view value) {
  return parse(layout, value, Zone::UTC(), Zone::Local());
}

// zone both places values that carry no zone and recognises offsets and names in the value.
Result<Time> ParseTimeIn(std::string_view layout, std::string_view value, const Zone& zone) {
  return parse(layout, value, zone, zone);
}

}  // namespace base
