// What a path's drive letter stands for. A drive mapped in a user's
// session (net use Z: \\server\share, Explorer's "Map network drive")
// exists in that session alone: the service, which runs as LocalSystem,
// has no Z:. The window therefore stores a folder on a mapped drive by the
// share's own name, and the service says so when a drive it was given is
// not there for it.
#pragma once

#include <string>

namespace platform {

struct DriveOf {
  enum class Kind {
    kNone,     // no drive letter (a share path, a Linux path)
    kLocal,    // a drive of the machine (a disk, a stick, a CD)
    kNetwork,  // a mapped network drive
    kMissing,  // a drive letter this process does not have
  };
  Kind kind = Kind::kNone;
  std::string letter;  // "Z:"; empty for kNone
  // kNetwork: the path by the share's name ("\\server\share\EMS" for
  // "Z:\EMS"), empty when the system could not say; why then says why.
  std::string unc;
  std::string why;
};

class Drives {
 public:
  virtual ~Drives() = default;
  virtual DriveOf Describe(const std::string& path) = 0;
};

// The system's drives: on Windows GetDriveTypeW and, for a network drive,
// WNetGetUniversalNameW (mpr); on Linux every path is kNone.
Drives& SystemDrives();

// The drive letter a path starts with ("Z:" for "z:\EMS" or "Z:"), empty
// when it starts with none.
std::string DriveLetterOf(const std::string& path);

}  // namespace platform
