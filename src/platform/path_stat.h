// Looking at a path that a person typed: whether something is there and
// whether it is a folder, following links as the shell would.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

struct PathInfo {
  bool IsDir = false;
  bool IsLink = false;  // a symbolic link, or on Windows another reparse point (LstatPath only)
};

// Fails with "stat PATH: ..." (base::IsNotExist tells a missing path).
base::Result<PathInfo> StatPath(const std::string& path);

// Opens the folder for reading and closes it again; "open PATH: ..." on
// failure.
base::Status CheckReadDir(const std::string& path);

}  // namespace platform

namespace platform {

// The same look without following a link: a link is neither a folder nor
// a regular file here.
base::Result<PathInfo> LstatPath(const std::string& path);

// The folders a whole-machine search starts from: the root of every drive
// on Windows, "/" on Linux.
std::vector<std::string> DriveRoots();

}  // namespace platform
