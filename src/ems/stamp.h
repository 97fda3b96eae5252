// What a scan saw of a set's files, digested into 16 bytes, so that a
// caller can keep it per set at little cost and tell later whether the
// files are still exactly those it read. The readiness stamp covers the
// names, sizes, modification and change times the scanner compares between
// scans: the change time is what the usual ways of setting a file's times
// never set back, so a file rewritten in place with its old size and an
// old modification time restored still counts as changed. The full stamp
// adds each file's identity: a file replaced by another gives another.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ems/set.h"

namespace ems {

// Names, sizes, modification and change times of files, in the order given.
FilesStamp ReadinessStamp(std::span<const FileRef> files);
// The same with every file's identity.
FilesStamp FullStamp(std::span<const FileRef> files);

}  // namespace ems
