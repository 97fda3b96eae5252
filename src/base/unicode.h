// Rune classes and simple case mappings with the meaning Go's unicode
// package gives them; the data comes from the generated unicode_tables.cc.
#pragma once

namespace base {

// Letters, marks, numbers, punctuation, symbols and the ASCII space
// (Go's unicode.IsPrint): U+00A0, U+00AD and U+2028 are not printable.
bool IsPrint(char32_t r);
// Unicode white space (Go's unicode.IsSpace): \t \n \v \f \r, space,
// U+0085, U+00A0 and the White_Space runes beyond Latin-1.
bool IsSpace(char32_t r);
// Simple (one rune to one rune) case mappings; runes without a mapping are
// returned unchanged. U+00DF has no upper case of one rune and stays.
char32_t ToUpperRune(char32_t r);
char32_t ToLowerRune(char32_t r);
// The next rune, in increasing order with wrap-around, that is equivalent to
// r under simple case folding (Go's unicode.SimpleFold); r itself when none.
char32_t SimpleFold(char32_t r);

}  // namespace base
