// Path questions that need the file system: where a path really leads once
// links are followed, and whether two paths are the same folder. On Windows
// the comparison ignores case, as the file system does.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// The absolute path with every link resolved. A missing tail is kept as
// written (cleaned) after its deepest existing folder is resolved, so a
// folder that is yet to be made still compares correctly.
base::Result<std::string> ResolvePath(std::string_view path);

// True when a and b are the same folder: equal after cleaning and making
// absolute, equal after resolving links, or one file-system object (for
// example the same folder reached through a bind mount).
base::Result<bool> SameFolderResolved(std::string_view a, std::string_view b);

}  // namespace platform
