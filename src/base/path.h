// File paths with the behaviour of Go's path/filepath. Two rule sets:
// POSIX ("/" separates) and Windows ("\" and "/" separate, a path may start
// with a volume: a drive "C:" or a share "\\host\share", and names compare
// without regard to case). Every function works in the build's own rules
// unless given others, so the Windows rules are tested on Linux too. Clean
// is purely textual, Abs joins the working folder.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::filepath {

enum class Style { kPosix, kWindows };

// The rules of the system this build is for, and its separator ('/' or '\').
extern const Style kStyle;
extern const char kSeparator;

// The shortest equivalent path: repeated separators, "." and "x/.." removed,
// ".." at the root dropped; "" becomes ".". Windows: separators become "\".
std::string Clean(std::string_view path, Style style = kStyle);
// The elements joined by separators and cleaned; empty elements are
// skipped; all empty gives "".
std::string JoinList(std::initializer_list<std::string_view> elems, Style style = kStyle);
template <class... T>
std::string Join(const T&... elems) {
  return JoinList({std::string_view(elems)...});
}
// The last element, trailing separators ignored: "" gives ".", "/" gives "/".
std::string Base(std::string_view path, Style style = kStyle);
// All but the last element, cleaned: "a/b" gives "a", "b" gives ".".
std::string Dir(std::string_view path, Style style = kStyle);
// The extension of the last element including its dot ("" when none).
std::string Ext(std::string_view path, Style style = kStyle);
// The leading volume ("C:", "\\host\share"); always "" on POSIX.
std::string_view VolumeName(std::string_view path, Style style = kStyle);
// POSIX: rooted. Windows: a drive with a root ("C:\x") or a share; "\x" and
// "C:x" are relative to the current drive or its current folder.
bool IsAbs(std::string_view path, Style style = kStyle);
// The cleaned absolute form; fails only when the working folder is unknown
// ("getwd: ...").
Result<std::string> Abs(std::string_view path);

// True when both cleaned paths are the same text: exactly on POSIX, without
// regard to case on Windows.
bool SameText(std::string_view a, std::string_view b, Style style = kStyle);
// True when both paths name the same folder once made absolute and cleaned.
// Compares text only; platform::SameFolderResolved also follows links.
Result<bool> SameFolderText(std::string_view a, std::string_view b);

}  // namespace base::filepath
