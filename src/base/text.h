// Unicode-aware text functions with the results of Go's strings package.
// Texts are UTF-8; an invalid byte is read as U+FFFD of width 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// s without leading and trailing Unicode white space (U+00A0 included).
// The result points into s.
std::string_view TrimSpace(std::string_view s);

// Every rune mapped by its simple case mapping; invalid bytes become U+FFFD.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

// Whether s and t are equal under simple Unicode case folding ("Straße" and
// "STRAẞE", "k" and the Kelvin sign).
bool EqualFold(std::string_view s, std::string_view t);

// The texts between runs of Unicode white space; none for a blank text.
std::vector<std::string> Fields(std::string_view s);

// The parts of s between separators, each trimmed of white space, empty
// parts dropped: "a, b,,c " gives [a b c].
std::vector<std::string> SplitTrimmed(std::string_view s, char sep);

// The longest prefix of s holding at most n runes; it never ends inside a
// UTF-8 sequence. The result points into s.
std::string_view TruncateRunes(std::string_view s, size_t n);

// s as it may go to a terminal: a carriage return as the two characters
// "\r", any other control character but line feed and tab (NUL, BEL, ESC,
// DEL) as "\xNN" and a C1 control (U+0080 to U+009F) as "\u00NN", so no
// escape sequence in a value can move the cursor or hide text. Appended to
// out.
void AppendShowingControls(std::string& out, std::string_view s);
std::string ShowingControls(std::string_view s);

}  // namespace base
