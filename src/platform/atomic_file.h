// Crash-safe replacement of a whole file: the content goes to the same name
// plus ".tmp", which is then renamed over the old file, so a reader sees the
// old content or the new, never a mix. The temporary file is created without
// following links (any old one is unlinked first, then created exclusively),
// so a link planted in a folder that other users may write redirects nothing.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

struct ReplaceOptions {
  int mode = 0644;       // of the new file, before the umask
  bool sync = false;     // flush the content to disk before the rename
  bool syncDir = false;  // flush the folder after the rename
};

// Writes data to path + ".tmp" and renames it over path. On any failure the
// temporary file is removed and the failure returned ("open P.tmp: ...",
// "write P.tmp: ...", "sync P.tmp: ...", "rename P.tmp P: ..."). A failed
// folder flush after a successful rename is reported as "sync DIR: ...".
base::Status ReplaceFile(const std::string& path, std::string_view data,
                         const ReplaceOptions& options = {});

// Creates an empty file exclusively, never through a link, and closes it.
// An existing path gives "open PATH: file exists" (IsExist).
base::Status CreateExclusive(const std::string& path, int mode);
// True when err reports that the path already existed.
bool IsExist(const base::Error& err);

// Flushes a folder's entries (a rename inside it) to disk.
base::Status SyncDir(const std::string& dir);

}  // namespace platform
