// File paths with the behaviour of Go's path/filepath on this system: "/"
// separates, Clean is purely textual, Abs joins the working folder.
// (A Windows build supplies its own variant with drive letters and "\".)
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::filepath {

constexpr char kSeparator = '/';

// The shortest equivalent path: repeated separators, "." and "x/.." removed,
// ".." at the root dropped; "" becomes ".".
std::string Clean(std::string_view path);
// The elements joined by separators and cleaned; empty elements are
// skipped; all empty gives "".
std::string JoinList(std::initializer_list<std::string_view> elems);
template <class... T>
std::string Join(const T&... elems) {
  return JoinList({std::string_view(elems)...});
}
// The last element, trailing separators ignored: "" gives ".", "/" gives "/".
std::string Base(std::string_view path);
// All but the last element, cleaned: "a/b" gives "a", "b" gives ".".
std::string Dir(std::string_view path);
// The extension of the last element including its dot ("" when none).
std::string Ext(std::string_view path);
bool IsAbs(std::string_view path);
// The cleaned absolute form; fails only when the working folder is unknown
// ("getwd: ...").
Result<std::string> Abs(std::string_view path);

// True when both paths name the same folder once made absolute and cleaned.
// Compares text only; platform::SameFolderResolved also follows links.
Result<bool> SameFolderText(std::string_view a, std::string_view b);

}  // namespace base::filepath
