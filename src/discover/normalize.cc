/*
 * Turns a folder argument as typed into a path and, through Resolve, into either a usable
 * directory or a message saying what is wrong. Normalize works on the text alone: it trims,
 * unquotes and repairs a drive letter with no separator, and records in Note what it repaired or
 * suspects. Resolve calls it, then asks the real file system whether the path exists, is a folder
 * and can be listed, adding Note to the not-found message.
 */
#include "discover/normalize.h"

#include "platform/filesystem.h"

namespace discover {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

Normalized Normalize(std::string_view arg) {
  std::string_view s = trim(arg);
  // Explorer's "Copy as path" puts the path in double quotes.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = trim(s.substr(1, s.size() - 2));
  Normalized n;
  if (s.empty()) return n;
  // A third character is required, so "C:" alone is kept as typed. For example, "C:Exports"
  // becomes "C:\Exports", while "C:\Exports" and "C:/Exports" are left as they are.
  if (s.size() > 2 && s[1] == ':' && isDriveLetter(s[0]) && s[2] != '\\' && s[2] != '/') {
    n.Dir = std::string(s.substr(0, 2)) + "\\" + std::string(s.substr(2));
    n.Note = "read " + std::string(s) + " as " + n.Dir + " (a shell probably removed the backslash)";
    return n;
  }
  n.Dir = std::string(s);
  // A single leading backslash followed by a later backslash, such as "\server\share", only gets a
  // note; Dir keeps the text unchanged.
  if (s.size() > 1 && s[0] == '\\' && s[1] != '\\') {
    std::string_view rest = s.substr(1);
    if (rest.find('\\') != std::string_view::npos)
      n.Note = "if you meant the network share \\\\" + std::string(rest) + ", note it needs two leading backslashes";
  }
  return n;
}

base::Result<std::string> Resolve(std::string_view arg) {
  Normalized n = Normalize(arg);
  if (n.Dir.empty()) return base::Fail("no directory given");
  auto info = platform::RealFileSystem().Stat(n.Dir);
  if (!info) {
    // Errors other than not-existing are passed on unchanged and not reworded.
    if (!base::IsNotExist(info.error())) return base::Fail(info.error());
    std::string msg = "not found: " + n.Dir;
    if (!n.Note.empty())
      msg += " -- " + n.Note;
    else if (n.Dir.starts_with("\\\\"))
      msg += " (check this machine can reach the share)";
    return base::Fail(msg);
  }
  if (!info->IsDir()) return base::Fail(n.Dir + " is a file, not a directory");
  if (auto st = platform::RealFileSystem().CheckReadDir(n.Dir); !st)
    return base::Fail("cannot read " + n.Dir + ": " + st.error().Message());
  return n.Dir;
}

}  // namespace discover
