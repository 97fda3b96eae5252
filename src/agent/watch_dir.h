// The export-folder argument check every command that takes an export
// folder applies (run, convert, read, report, scan, watch, enroll).
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"

namespace agent {

// The folder to use for the argument: repaired by discover::Normalize (its
// note goes to err as "note: ..."), and refused with a hint towards
// `ostrel discover` when nothing exists there. Whether it is a folder is
// left to whoever reads it.
base::Result<std::string> watchDir(const std::string& arg, std::ostream& err);

}  // namespace agent
