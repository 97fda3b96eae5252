// A set read as one snapshot. The scan judged a set ready as it saw its
// files; an estimating system may write the next supplement over them at
// any moment after that, between the scan and the read or while the tables
// are being read. Every file a read opens through a Snapshot must still be
// the one the scan saw (size, modification time and, where the platform
// gives them, change time and identity), every later open of it must find it unchanged, and
// Verify, once everything is read, looks at each file again: so the tables,
// the envelope and the content hash of one read all come from the bytes
// the scan judged, or the read is dropped and the set waits for the next
// scan, which sees it settling.
//
// Not safe for concurrent use; one read owns its snapshot.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "dbf/table.h"
#include "ems/set.h"
#include "platform/filesystem.h"

namespace ems {

// A file of the set differs from what the scan saw, or changed while it
// was read ("NAME: changed since the scan"); recognised with Is.
extern const base::Error ErrChanged;

class Snapshot {
 public:
  // REQUIRES: set and files outlive the snapshot.
  Snapshot(const Set& set, platform::FileSystem& files);

  // Opens path for reading, not through a link. A file of the set must be
  // as the scan saw it; any file opened before must be as it was then.
  base::Result<std::unique_ptr<platform::RandomAccessFile>> Open(const std::string& path);
  // The table reader's view: opens through Open, lists through files.
  dbf::FileSource Source();
  // After the last read: every file opened is still as first opened.
  base::Outcome Verify();

 private:
  struct opened {
    std::string path;          // as first opened
    platform::FileStat stat;   // as first opened
  };
  const FileRef* member(const std::string& path, const platform::FileStat& st) const;

  const Set& set_;
  platform::FileSystem& files_;
  std::map<std::string, opened> seen_;  // by the member's path, or the path opened
};

}  // namespace ems
