/*
 * Command-line flags in the style of Go's flag package. Each registration writes the default into
 * the caller's variable at once and stores a Flag whose set closure parses text into that
 * variable. Parse walks the arguments, calls those closures, records which names were given and
 * keeps the rest as positional arguments. Failures print a message and the usage text to err and
 * come back as an ExitRequest error with status 2, or status 0 for a help request.
 */
#include "base/flag.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/gofmt.h"

namespace base {
namespace {
const Error kParse = Error::Sentinel("parse error");
const Error kRange = Error::Sentinel("value out of range");
}  // namespace

// The exit code travels as a typed detail, found again with As<ExitRequest>().
Error ExitWith(int code) { return Error::Typed(ExitRequest{code}, "exit status " + std::to_string(code)); }

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Fail(kParse);
}

Result<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return Fail(kParse);
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    // OR-ing 0x20 lowers an ASCII letter, so "0X" and "0x" both select hex. Any other text after a
    // leading 0 is octal, so "017" is 15 and "08" fails.
    char c = static_cast<char>(s[1] | 0x20);
    if (c == 'x') base = 16, prefixed = true, s.remove_prefix(2);
    else if (c == 'o') base = 8, prefixed = true, s.remove_prefix(2);
    else if (c == 'b') base = 2, prefixed = true, s.remove_prefix(2);
    else base = 8, prefixed = true, s.remove_prefix(1);
  }
  if (s.empty()) return Fail(kParse);
  uint64_t v = 0;
  bool overflow = false;
  // Starting last at '_' refuses an underscore right after the prefix, and the end check refuses
  // one at the close, so each underscore sits between digits. Unprefixed decimal text takes no
  // underscores at all.
  char last = prefixed ? '_' : ' ';
  bool sawDigit = false;
  for (char c : s) {
    if (c == '_') {
      if (!prefixed || last == '_') return Fail(kParse);
      last = c;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') d = (c | 0x20) - 'a' + 10;
    else return Fail(kParse);
    if (d >= base) return Fail(kParse);
    // Overflow is only noted so the rest of the text is still checked; a syntax error later in the
    // text wins over a range error.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      overflow = true;
    else
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    last = c;
    sawDigit = true;
  }
  if (!sawDigit || last == '_') return Fail(kParse);
  // The negative limit is one larger, so "-9223372036854775808" fits while the same digits without
  // a sign do not.
  uint64_t limit = neg ? (1ULL << 63) : (1ULL << 63) - 1;
  if (overflow || v > limit) return Fail(kRange);
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

void FlagSet::add(std::string name, Flag f, std::function<void()> init) {
  init();
  // Registering the same name again replaces the earlier flag.
  flags_[std::move(name)] = std::move(f);
}

void FlagSet::Bool(std::string name, bool* p, bool def, std::string usage) {
  // Fields in order: usage, default text, type name for the usage line, bool, text, setter. The
  // empty type name keeps a bool flag's usage line to its bare name.
  Flag f{std::move(usage), def ? "true" : "false", "", true, false, nullptr};
  f.set = [p](std::string_view v) -> Outcome {
    auto b = ParseBool(v);
    if (!b) return Fail(b.error());
    *p = *b;
    return {};
  };
  add(std::move(name), std::move(f), [=] { *p = def; });
}

void FlagSet::String(std::string name, std::string* p, std::string def, std::string usage) {
  Flag f{std::move(usage), def, "string", false, true, nullptr};
  f.set = [p](std::string_view v) -> Outcome {
    *p = std::string(v);
    return {};
  };
  add(std::move(name), std::move(f), [=] { *p = def; });
}

void FlagSet::Int(std::string name, int64_t* p, int64_t def, std::string usage) {
  Flag f{std::move(usage), std::to_string(def), "int", false, false, nullptr};
  f.set = [p](std::string_view v) -> Outcome {
    auto n = ParseInt(v);
    if (!n) return Fail(n.error());
    *p = *n;
    return {};
  };
  add(std::move(name), std::move(f), [=] { *p = def; });
}

void FlagSet::Int(std::string name, int* p, int def, std::string usage) {
  Flag f{std::move(usage), std::to_string(def), "int", false, false, nullptr};
  f.set = [p](std::string_view v) -> Outcome {
    auto n = ParseInt(v);
    if (!n) return Fail(n.error());
    // The text is parsed as int64 first, so a number beyond int's range fails as out of range, not
    // as a parse error.
    if (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return Fail(kRange);
    *p = static_cast<int>(*n);
    return {};
  };
  add(std::move(name), std::move(f), [=] { *p = def; });
}

void FlagSet::Float(std::string name, double* p, double def, std::string usage) {
  Flag f{std::move(usage), FormatReal(def), "float", false, false, nullptr};
  f.set = [p](std::string_view v) -> Outcome {
    double d = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    // from_chars accepts "inf" and "nan", which the finiteness test then refuses as out of range.
    if (v.empty() || ec == std::errc::invalid_argument || end != v.data() + v.size()) return Fail(kParse);
    if (ec == std::errc::result_out_of_range || !std::isfinite(d)) return Fail(kRange);
    *p = d;
    return {};
  };
  add(std::move(name), std::move(f), [=] { *p = def; });
}

void FlagSet::Duration(std::string name, base::Duration* p, base::Duration def, std::string usage) {
  Flag f{std::move(usage), FormatDuration(def), "duration", false, false, nullptr};
  f.set = [p](std::string_view v) -> Outcome {
    auto d = ParseDuration(v);
    // Any ParseDuration failure is reported as the plain parse error, not with the duration
    // parser's own text.
    if (!d) return Fail(kParse);
    *p = *d;
    return {};
  };
  add(std::move(name), std::move(f), [=] { *p = def; });
}

bool FlagSet::Given(std::string_view name) const { return given_.find(name) != given_.end(); }

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (!f.typeName.empty()) line += " " + f.typeName;
    // A one-letter name without a type ("  -x" is four characters) keeps its usage on the same
    // line after a tab; anything longer moves the usage to the next line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f.usage) {
      line += c;
      // Each further line of usage text is indented to the same column.
      if (c == '\n') line += "    \t";
    }
    // Only a default that is its type's zero value goes unsaid: a text
    // option whose default is "0" shows it.
    bool zero = f.isString ? f.def.empty() : f.def == "false" || f.def == "0" || f.def == "0s";
    if (!zero) line += f.isString ? " (default " + Quote(f.def) + ")" : " (default " + f.def + ")";
    out += line + "\n";
  }
  return out;
}

Outcome FlagSet::fail(std::ostream& err, const std::string& msg) const {
  err << msg << "\n" << Usage();
  return Fail(ExitWith(2));
}

Outcome FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-", or any argument not starting with "-", ends the flags and is kept as a
    // positional argument.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      // A bare "--" ends the flags and is itself dropped.
      if (s.size() == 2) {
        i++;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(err, "bad flag syntax: " + s);
    i++;
    bool hasValue = false;
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // help and h give the usage with exit status 0 only when no flag of that name is defined.
      if (name == "help" || name == "h") {
        err << Usage();
        return Fail(ExitWith(0));
      }
      return fail(err, "flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    if (f.isBool) {
      // A bool flag takes a value only through "=": in "-v false", the "false" ends flag parsing
      // and becomes positional.
      if (!hasValue) value = "true";
      if (auto st = f.set(value); !st)
        return fail(err, "invalid boolean value " + Quote(value) + " for -" + name + ": " + st.error().Message());
    } else {
      // Other flags take the next argument even when it begins with "-", so "-o -x" sets o to
      // "-x".
      if (!hasValue && i < args.size()) {
        value = args[i++];
        hasValue = true;
      }
      if (!hasValue) return fail(err, "flag needs an argument: -" + name);
      if (auto st = f.set(value); !st)
        return fail(err, "invalid value " + Quote(value) + " for flag -" + name + ": " + st.error().Message());
    }
    // A name is recorded only after a successful set. Values set before a later failure stay in
    // place.
    given_[name] = true;
  }
  // Everything from the first non-flag argument on is kept for the caller.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

}  // namespace base
