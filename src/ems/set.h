// One EMS set as the readiness scanner last saw it: every file of one
// estimate stem, its envelope and whether it may be read yet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ems/envelope.h"
#include "ems/kind.h"
#include "ems/time.h"
#include "platform/filesystem.h"

namespace ems {

// A set's readiness, in the order the tests are made.
using State = std::string;
inline constexpr std::string_view kNoEnvelope = "no-envelope";
inline constexpr std::string_view kBadEnvelope = "bad-envelope";
// Held for a person: the files cannot be read as one estimate as they
// stand. Tested twice: two tables of one kind (two exports whose names
// fold to one stem, or 12345.AD1 beside 12345A.AD1) right after the
// envelope; a table that holds fewer records than its header counts once
// the set has settled and its files open. The set stays held until its
// files change.
inline constexpr std::string_view kHeld = "held";
inline constexpr std::string_view kIncomplete = "incomplete";
inline constexpr std::string_view kUnstable = "unstable";
inline constexpr std::string_view kLocked = "locked";
inline constexpr std::string_view kReady = "ready";

// One recognised file of a set.
struct FileRef {
  std::string Path;  // the folder joined with the name as listed
  ems::Kind Kind;
  ems::Kind MemoFor;  // the owner kind of a memo file that names one
  int64_t Size = 0;
  Time ModTime;
  int64_t ChangeTimeUnixNano = 0;  // the last change of content or attributes
  platform::FileId Id;             // the file itself, wherever it is reached from
};

// A digest of what a scan saw of some files (ems/stamp.h).
struct FilesStamp {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const FilesStamp&) const = default;
};

struct Set {
  std::string Stem;
  std::string Dir;
  std::vector<FileRef> Files;  // sorted by Path in byte order
  std::optional<ems::Envelope> Envelope;  // none without a readable envelope
  ems::State State;
  std::vector<Kind> Missing;  // vouched for but absent, canonical order
  std::vector<Kind> Extra;    // present but not vouched for, canonical order
  std::vector<std::string> Reasons;   // one for every state but "ready"
  std::vector<std::string> Warnings;  // the envelope's, then one per extra kind
  Time FirstSeen;
  Time SettledAt;  // since when the files have been seen unchanged
  // Every file's name, size, modification and change time and identity at
  // this scan: what a reader of the set learned stays true while a later
  // scan gives the same stamp (ems/read_memo.h).
  FilesStamp Stamp;

  bool Ready() const { return State == kReady; }
  // The first file of that kind that names no memo owner.
  const FileRef* File(std::string_view kind) const;
  // The one-line summary the scan and watch commands print.
  std::string Describe() const;
};

}  // namespace ems
