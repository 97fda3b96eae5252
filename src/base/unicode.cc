#include "base/unicode.h"

#include <algorithm>

#include "base/unicode_tables.h"

namespace base {
namespace {

using unicode_tables::RunePair;

// The mapped rune, or r when the table has no entry for it.
char32_t lookup(const RunePair* table, size_t size, char32_t r) {
  const RunePair* end = table + size;
  const RunePair* it = std::lower_bound(table, end, r, [](const RunePair& p, char32_t v) { return p.from < v; });
  return it != end && it->from == r ? it->to : r;
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  using unicode_tables::kPrint;
  const auto* end = kPrint + unicode_tables::kPrintSize;
  const auto* it =
      std::lower_bound(kPrint, end, r, [](const unicode_tables::RuneRange& g, char32_t v) { return g.hi < v; });
  return it != end && it->lo <= r;
}

bool IsSpace(char32_t r) {
  if (r <= 0xFF) {
    switch (r) {
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
        return true;
    }
    return false;
  }
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}

char32_t ToUpperRune(char32_t r) {
  if (r < 0x80) return r >= 'a' && r <= 'z' ? r - 32 : r;
  return lookup(unicode_tables::kUpper, unicode_tables::kUpperSize, r);
}

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
  return lookup(unicode_tables::kLower, unicode_tables::kLowerSize, r);
}

char32_t SimpleFold(char32_t r) {
  if (r > 0x10FFFF) return r;
  // The orbit table covers the classes of three or more runes and those
  // whose members are not each other's upper and lower case (U+0130 folds
  // to itself although its lower case is "i").
  const RunePair* orbit = unicode_tables::kCaseOrbit;
  const RunePair* end = orbit + unicode_tables::kCaseOrbitSize;
  const RunePair* it = std::lower_bound(orbit, end, r, [](const RunePair& p, char32_t v) { return p.from < v; });
  if (it != end && it->from == r) return it->to;
  char32_t l = ToLowerRune(r);
  return l != r ? l : ToUpperRune(r);
}

}  // namespace base
