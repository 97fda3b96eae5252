// Folder listings for readers of folders other programs write into (the
// export folder, the discovery walk). Each entry is examined without
// following links, so a link never passes for the file or folder it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

struct DirEntry {
  std::string Name;
  bool IsDir = false;      // a real folder (a link to one is not)
  bool IsRegular = false;  // a regular file (not a link, pipe or device)
  bool InfoOk = false;     // the size and modification time were read
  int64_t Size = 0;
  int64_t ModTimeUnixNano = 0;
};

// The entries of dir, "." and ".." left out, sorted by name in byte order.
// Fails with "open DIR: ..." when the folder cannot be listed; an entry
// whose information cannot be read comes back with InfoOk false.
base::Result<std::vector<DirEntry>> ListDir(const std::string& dir);

}  // namespace platform
