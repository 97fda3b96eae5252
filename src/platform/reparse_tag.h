// Which Windows reparse points are links. A reparse point carries a tag
// naming the filter that owns it: only symbolic links and junctions stand
// for another path. Every other kind (cloud-sync placeholders, data
// deduplication, the system's own compression) is the file it looks like,
// and must be seen, scanned and read as one.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t kReparseTagSymlink = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
inline constexpr uint32_t kReparseTagMountPoint = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT: a junction

// True when a reparse point of this tag is a link.
inline bool IsLinkReparseTag(uint32_t tag) { return tag == kReparseTagSymlink || tag == kReparseTagMountPoint; }

}  // namespace platform
