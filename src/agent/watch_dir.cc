/*
 * Checks an export-folder argument before a command uses it. Both entry points normalize the
 * argument with discover::Normalize and ask absent why the folder is missing, if it is. watchDir
 * adds the normalizer's note and a discover hint to a refusal, while folderAbsent returns only the
 * reason.
 */
#include "agent/watch_dir.h"

#include <fmt/format.h>

#include "discover/normalize.h"
#include "platform/filesystem.h"

namespace agent {

namespace {

// An empty string means something exists at dir, and a message means nothing does. An error is any
// other stat failure. A missing drive letter is looked for only after stat says not-exist.
base::Result<std::string> absent(const std::string& dir, platform::Drives& drives) {
  auto info = platform::RealFileSystem().Stat(dir);
  if (info) return std::string();
  if (!base::IsNotExist(info.error())) return base::Fail(info.error());
  if (platform::DriveOf d = drives.Describe(dir); d.kind == platform::DriveOf::Kind::kMissing)
    return fmt::format("drive {} is not there for this program, so {} cannot be read: a drive mapped in a user's "
                       "session is not seen by the background service; choose the folder by its network path "
                       "(\\\\server\\share\\...) in Halvern Torvik Connect",
                       d.letter, dir);
  return "directory not found: " + dir;
}

}  // namespace

base::Result<std::string> folderAbsent(const std::string& arg, platform::Drives& drives) {
  return absent(discover::Normalize(arg).Dir, drives);
}

base::Result<std::string> watchDir(const std::string& arg, std::ostream& err, platform::Drives& drives) {
  discover::Normalized n = discover::Normalize(arg);
  if (!n.Note.empty()) err << "note: " << n.Note << "\n";
  auto why = absent(n.Dir, drives);
  if (!why) return base::Fail(why.error());
  if (why->empty()) return n.Dir;
  std::string msg = *why;
  if (!n.Note.empty()) msg += "\n  " + n.Note;
  // The hint fits only the plain not-found message; the drive message already names its own cure
  // and gets none.
  if (msg.starts_with("directory not found: "))
    msg += "\n  run 'ostrel discover' to find the export directory on this machine";
  return base::Fail(msg);
}

}  // namespace agent
