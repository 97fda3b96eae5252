/*
 * Splits a file name into an upper-cased stem and kind, taking the text after the last dot that
 * follows any slash or backslash as the kind. It also drops an owner letter from the end of the
 * stem: for a memo file the letter names its owner kind, and for AD1, AD2 or VEH it is that kind's
 * own letter. parseName returns the full split, and ParseFileName keeps only names with a stem and
 * a known kind.
 */
#include "ems/file_name.h"

#include "base/text.h"

namespace ems {
namespace {

// The owner letter a kind's tables and memo files may carry after the stem.
char ownerLetter(std::string_view kind) {
  // Any other kind gives 0, which the caller reads as having no letter.
  if (kind == "AD1") return 'A';
  if (kind == "AD2") return 'B';
  if (kind == "VEH") return 'V';
  return 0;
}

Kind ownerOf(char letter) {
  switch (letter) {
    case 'A': return "AD1";
    case 'B': return "AD2";
    case 'V': return "VEH";
  }
  return "";
}

}  // namespace

parsedName parseName(std::string_view name) {
  parsedName p;
  size_t dot = std::string_view::npos;
  // The scan runs backwards and stops at a folder separator, so "A.B/FILE" has no extension and is
  // not ok.
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/' || name[i] == '\\') break;
    if (name[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot == std::string_view::npos) return p;
  std::string stem = base::ToUpper(name.substr(0, dot));
  if (stem.empty()) return p;
  p.ok = true;
  p.name.Kind = base::ToUpper(name.substr(dot + 1));
  const Kind& kind = p.name.Kind;
  if (kind == kMemoKind) {
    // A one-letter stem keeps its letter, so "A.DBT" keeps the stem "A" rather than becoming
    // empty; "12345a.dbt" gives stem "12345" with MemoFor "AD1".
    Kind owner = stem.size() > 1 ? ownerOf(stem.back()) : "";
    if (!owner.empty()) {
      stem.pop_back();
      p.name.MemoFor = owner;
      p.letterRemoved = true;
    }
  } else if (IsTableKind(kind)) {
    char letter = ownerLetter(kind);
    // Only the kind's own letter is dropped: "12345V.VEH" gives "12345", while "12345A.VEH" keeps
    // "12345A".
    if (letter && stem.size() > 1 && stem.back() == letter) {
      stem.pop_back();
      p.letterRemoved = true;
    }
  } else {
    // The split is still ok and the stem is still set; only ParseFileName rejects it.
    p.unknownKind = true;
  }
  p.name.Stem = std::move(stem);
  return p;
}

std::optional<FileName> ParseFileName(std::string_view name) {
  parsedName p = parseName(name);
  if (!p.ok || p.unknownKind) return std::nullopt;
  return p.name;
}

}  // namespace ems
