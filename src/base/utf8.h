// UTF-8 decoding and encoding with Go's rules: an invalid byte decodes as
// U+FFFD of width 1; surrogates and overlong forms are invalid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace base {

constexpr char32_t kRuneError = 0xFFFD;

// The first rune of s and its width in bytes; (kRuneError, 1) for an invalid
// byte, (kRuneError, 0) for an empty text.
std::pair<char32_t, size_t> DecodeRune(std::string_view s);
void AppendRune(std::string& out, char32_t r);
bool ValidUTF8(std::string_view s);
// Number of runes, each invalid byte counting as one.
size_t RuneCount(std::string_view s);
// s with every invalid byte replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);

}  // namespace base
