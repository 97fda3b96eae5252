/*
 * Implements the textual path rules of Go's path/filepath for POSIX and Windows styles. volumeLen
 * finds a drive or share prefix, and Clean, Base, Dir, IsAbs and VolumeName set that prefix aside
 * before working on the rest. Clean does the real rewriting and is reused by JoinList, Dir and
 * SameText, so their results come out cleaned. Only Abs, and SameFolderText through it, ask the
 * system, for the working folder; everything else is pure string work, so Windows style can be
 * exercised on any build.
 */
#include "base/path.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace base::filepath {

namespace {

bool isSep(char c, Style style) { return c == '/' || (style == Style::kWindows && c == '\\'); }
char sepOf(Style style) { return style == Style::kWindows ? '\\' : '/'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the volume prefix, 0 on POSIX or when there is none. A drive is any letter and a colon
// (2). A share needs two separators, a host not starting with '.', one separator, then a share
// name not starting with a separator or '.'. The length runs to the end of the share name, so
// "\\host\share\x" gives 12.
size_t volumeLen(std::string_view p, Style style) {
  if (style != Style::kWindows) return 0;
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  // \\host\share: two separators, a host, one separator, a share.
  size_t n = p.size();
  if (n >= 5 && isSep(p[0], style) && isSep(p[1], style) && !isSep(p[2], style) && p[2] != '.') {
    // Five bytes is the shortest share (\\h\s); the bound i + 1 < n keeps p[i] in range after the
    // i++ below.
    for (size_t i = 3; i + 1 < n; i++) {
      if (!isSep(p[i], style)) continue;
      i++;
      if (isSep(p[i], style) || p[i] == '.') return 0;
      while (i < n && !isSep(p[i], style)) i++;
      return i;
    }
  }
  return 0;
}

// A drive always measures 2 and a share at least 5, so a length above 2 means a share.
bool isUNC(std::string_view p, Style style) { return volumeLen(p, style) > 2; }

// The volume with its separators in the style's own form.
std::string fromSlash(std::string_view vol, Style style) {
  std::string out(vol);
  if (style == Style::kWindows)
    for (char& c : out)
      if (c == '/') c = '\\';
  return out;
}

}  // namespace

std::string_view VolumeName(std::string_view path, Style style) { return path.substr(0, volumeLen(path, style)); }

std::string Clean(std::string_view path, Style style) {
  const std::string_view original = path;
  const size_t vol = volumeLen(path, style);
  path.remove_prefix(vol);
  if (path.empty()) {
    // A path that is only a volume: a share comes back as itself with backslashes, a bare drive
    // gets a dot ("C:" gives "C:."), and an empty path gives ".".
    if (vol > 1 && isSep(original[1], style)) return fromSlash(original, style);  // a share alone
    return std::string(original) + ".";
  }
  const char sep = sepOf(style);
  const bool rooted = isSep(path[0], style);
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  // r reads path, and dotdot is the length of out that ".." may never back up past: the root, or
  // the end of the last kept leading "..". Example: "../../a" keeps "../.." and dotdot ends at 5.
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += sep;
    r = dotdot = 1;
  }
  auto endsElem = [&](size_t i) { return i == n || isSep(path[i], style); };
  while (r < n) {
    if (isSep(path[r], style)) {
      r++;
    } else if (path[r] == '.' && endsElem(r + 1)) {
      r++;
    } else if (path[r] == '.' && path[r + 1] == '.' && endsElem(r + 2)) {
      r += 2;
      // Example, rooted "/a/b/..": out "/a/b" backs up to its last separator and becomes "/a"; a
      // further ".." stops at dotdot and leaves "/". A ".." at the root of a rooted path is simply
      // dropped.
      if (out.size() > dotdot) {
        // Back up over the previous element.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != sep) w--;
        out.resize(w);
      } else if (!rooted) {
        // Nothing to cancel: keep the ".." and never back up over it.
        if (!out.empty()) out += sep;
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before each new element unless out holds only the root or nothing.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
      for (; r < n && !isSep(path[r], style); r++) out += path[r];
    }
  }
  // Only an unrooted path can end up empty, as "a/.." does.
  if (out.empty()) out = ".";
  // Elements were copied without their separators and joined with sep, so on Windows every '/' has
  // become '\'; the volume is converted the same way.
  return fromSlash(original.substr(0, vol), style) + out;
}

std::string JoinList(std::initializer_list<std::string_view> elems, Style style) {
  std::vector<std::string_view> parts;
  for (std::string_view e : elems)
    if (!e.empty()) parts.push_back(e);
  if (parts.empty()) return "";
  const char sep = sepOf(style);
  auto joinFrom = [&](size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); i++) {
      if (i > from) out += sep;
      out.append(parts[i]);
    }
    return out;
  };
  if (style != Style::kWindows) return Clean(joinFrom(0), style);
  // "C:" and "x" join to "C:x", the folder x relative to that drive's own.
  if (parts[0].size() == 2 && parts[0][1] == ':') return Clean(std::string(parts[0]) + joinFrom(1), style);
  std::string p = Clean(joinFrom(0), style);
  // Joining must not make a share out of a first element that was none
  // ("" and "host\share" give "\host\share", not "\host\share").
  std::string head = Clean(parts[0], style);
  // Example: "\" and "host\share" join to "\\host\share", a share, but head "\" is none, so the
  // result is rebuilt as "\host\share". The separator is skipped when head already ends in one.
  if (!isUNC(p, style) || isUNC(head, style)) return p;
  std::string tail = Clean(joinFrom(1), style);
  return head.back() == sep ? head + tail : head + sep + tail;
}

// "C:\" on Windows loses its trailing separator and volume, leaves nothing and gives "\"; "a/b/"
// gives "b".
std::string Base(std::string_view path, Style style) {
  if (path.empty()) return ".";
  while (!path.empty() && isSep(path.back(), style)) path.remove_suffix(1);
  path.remove_prefix(volumeLen(path, style));
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1], style)) i--;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, sepOf(style));
  return std::string(path);
}

// i stops just after the last separator but never inside the volume. "a/b" keeps "a/" and cleans
// to "a"; for "C:x" the empty rest cleans to "." and gives "C:.".
std::string Dir(std::string_view path, Style style) {
  size_t vol = volumeLen(path, style);
  size_t i = path.size();
  while (i > vol && !isSep(path[i - 1], style)) i--;
  std::string dir = Clean(path.substr(vol, i - vol), style);
  // A share with nothing after it would otherwise come back with "." appended.
  if (dir == "." && vol > 2) return fromSlash(path.substr(0, vol), style);  // a share alone
  return fromSlash(path.substr(0, vol), style) + dir;
}

// Scans back from the end and stops at the start of the last element, so a dot in a folder name is
// ignored: "a.b/c" gives "", "x.tar.gz" gives ".gz".
std::string Ext(std::string_view path, Style style) {
  for (size_t i = path.size(); i > 0 && !isSep(path[i - 1], style); i--)
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  return "";
}

bool IsAbs(std::string_view path, Style style) {
  if (style != Style::kWindows) return !path.empty() && path[0] == '/';
  size_t vol = volumeLen(path, style);
  if (vol == 0) return false;
  if (vol > 2) return true;  // a share
  // A drive counts only when a separator follows it: "C:\x" is absolute, "C:x" and "C:" are not.
  return path.size() > vol && isSep(path[vol], style);
}

// An absolute path only needs cleaning and never asks the system, so it cannot fail.
Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  std::error_code ec;
  if (kStyle == Style::kWindows) {
    // "\x" and "C:x" need the current drive and that drive's own folder,
    // which only the system knows.
    if (path.empty()) path = ".";
    std::filesystem::path abs = std::filesystem::absolute(
        std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
    if (ec) return Fail("getwd: " + ec.message());
    std::u8string s = abs.u8string();
    return Clean(std::string(s.begin(), s.end()));
  }
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return Fail("getwd: " + ec.message());
  // Join also cleans, so a ".." in path is resolved against the working folder's text.
  return Join(cwd.string(), path);
}

bool SameText(std::string_view a, std::string_view b, Style style) {
  std::string ca = Clean(a, style), cb = Clean(b, style);
  // Windows compares with full Unicode simple case folding from EqualFold, not with ASCII case
  // only.
  return style == Style::kWindows ? EqualFold(ca, cb) : ca == cb;
}

// The first failure from Abs is returned as it is; no link is followed.
Result<bool> SameFolderText(std::string_view a, std::string_view b) {
  auto absA = Abs(a);
  if (!absA) return Fail(absA.error());
  auto absB = Abs(b);
  if (!absB) return Fail(absB.error());
  return SameText(*absA, *absB);
}

}  // namespace base::filepath
