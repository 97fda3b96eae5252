// Tables generated from the Unicode character database by
// scripts/gen_unicode_tables.py; every array is sorted by its first column.
#pragma once

#include <cstddef>

namespace base::unicode_tables {

struct RuneRange {
  char32_t lo, hi;
};
struct RunePair {
  char32_t from, to;
};

// Categories L, M, N, P, S and U+0020.
extern const RuneRange kPrint[];
extern const size_t kPrintSize;
// Simple case mappings.
extern const RunePair kUpper[];
extern const size_t kUpperSize;
extern const RunePair kLower[];
extern const size_t kLowerSize;
// Next rune of a case-folding orbit, for the classes that a plain
// upper/lower pair does not describe.
extern const RunePair kCaseOrbit[];
extern const size_t kCaseOrbitSize;

}  // namespace base::unicode_tables
