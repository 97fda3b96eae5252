// What a scan saw of a set's files, digested into 16 bytes, so that a
// caller can keep it per set at little cost and tell later whether the
// files are still exactly those it read. The readiness stamp covers the
// names, sizes and modification times the scanner compares between scans;
// the full stamp adds each file's change time and identity, which no
// program sets back: a file rewritten in place with its old size and an
// old modification time restored, or replaced by another file, still gives
// another full stamp.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ems/set.h"

namespace ems {

// Names, sizes and modification times of files, in the order given.
FilesStamp ReadinessStamp(std::span<const FileRef> files);
// The same with every file's change time and identity.
FilesStamp FullStamp(std::span<const FileRef> files);

}  // namespace ems
