/*
 * Turns vehicle make and model text into display form: words split on white space, listed model
 * codes and words holding a digit or hyphen upper-cased, every other word lower-cased and then
 * capitalised.
 */
#include "ems/title.h"

#include <set>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace ems {
namespace {

// The first character upper-cased, the rest as it is.
std::string capitalize(const std::string& w) {
  auto [r, n] = base::DecodeRune(w);
  if (n == 0) return w;
  return base::ToUpper(std::string_view(w).substr(0, n)) + w.substr(n);
}

}  // namespace

bool keepCase(std::string_view word) {
  static const std::set<std::string, std::less<>> kWords = {
      "BMW", "GMC", "VW", "AMC", "SRT", "GT", "GTI", "LX",  "EX",  "SE", "LE", "XLE",
      "XLT", "SUV", "AWD", "FWD", "RWD", "4WD", "2WD", "SS", "RS", "ST", "SV", "SL"};
  // Compared upper-cased, so "gti" or "Xlt" match too.
  if (kWords.contains(base::ToUpper(word))) return true;
  // A digit or hyphen marks a code such as F-150.
  for (char c : word)
    if ((c >= '0' && c <= '9') || c == '-') return true;
  return false;
}

std::string Title(std::string_view s) {
  std::string out;
  for (const std::string& w : base::Fields(s)) {
    if (!out.empty()) out += ' ';
    if (keepCase(w)) {
      out += base::ToUpper(w);
    } else {
      out += capitalize(base::ToLower(w));
    }
  }
  return out;
}

std::string modelYear(std::string_view s) {
  std::string y(base::TrimSpace(s));
  if (y.size() == 2 && y[0] >= '0' && y[0] <= '9' && y[1] >= '0' && y[1] <= '9') {
    int n = (y[0] - '0') * 10 + (y[1] - '0');
    // "98" gives "1998" and "07" gives "2007"; 49 is the last value read as 20xx.
    return (n < 50 ? "20" : "19") + y;
  }
  return y;
}

}  // namespace ems
