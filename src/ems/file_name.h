// Splitting an EMS file name into stem, kind and memo owner. Three tables
// (AD1, AD2, VEH) and their memo files may carry an owner letter (A, B, V)
// after the stem; the split removes it, and the scanner puts it back when
// only the lettered name has an envelope.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ems/kind.h"

namespace ems {

struct FileName {
  std::string Stem;  // upper-cased, owner letter removed
  ems::Kind Kind;    // upper-cased extension
  ems::Kind MemoFor; // owner kind of a memo file that names one, else empty
};

// Splits a file name (no folder part). None for a name without extension
// or stem, and for an extension that is neither a table kind nor DBT.
std::optional<FileName> ParseFileName(std::string_view name);

// The full split the scanner needs: also whether an owner letter was
// removed and whether the extension was unknown. ok is false when the name
// has no extension or no stem.
struct parsedName {
  bool ok = false;
  FileName name;
  bool letterRemoved = false;
  bool unknownKind = false;
};
parsedName parseName(std::string_view name);

}  // namespace ems
