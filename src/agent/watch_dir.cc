#include "agent/watch_dir.h"

#include "discover/normalize.h"
#include "platform/filesystem.h"

namespace agent {

base::Result<std::string> watchDir(const std::string& arg, std::ostream& err) {
  discover::Normalized n = discover::Normalize(arg);
  if (!n.Note.empty()) err << "note: " << n.Note << "\n";
  auto info = platform::RealFileSystem().Stat(n.Dir);
  if (info) return n.Dir;
  if (!base::IsNotExist(info.error())) return base::Fail(info.error());
  std::string msg = "directory not found: " + n.Dir;
  if (!n.Note.empty()) msg += "\n  " + n.Note;
  msg += "\n  run 'ostrel discover' to find the export directory on this machine";
  return base::Fail(msg);
}

}  // namespace agent
