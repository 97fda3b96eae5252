// The export-folder argument check every command that takes an export
// folder applies (run, convert, read, report, scan, watch, enroll).
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "platform/drives.h"

namespace agent {

// The folder to use for the argument: repaired by discover::Normalize (its
// note goes to err as "note: ..."), and refused with a hint towards
// `ostrel discover` when nothing exists there. Whether it is a folder is
// left to whoever reads it.
base::Result<std::string> watchDir(const std::string& arg, std::ostream& err,
                                   platform::Drives& drives = platform::SystemDrives());

// Why the export folder named by arg cannot be watched yet: "directory not
// found: DIR" while nothing is there, or that its drive letter is not there
// for this program (a drive mapped in a user's session, which the service
// does not have); empty once something is. Other failures of the lookup
// are errors (watchDir reports them).
base::Result<std::string> folderAbsent(const std::string& arg, platform::Drives& drives = platform::SystemDrives());

}  // namespace agent
