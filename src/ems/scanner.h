// The readiness gate for one export folder. Each Scan lists the folder,
// groups the EMS files into one Set per estimate stem and judges each set
// afresh: an envelope that reads, every kind it vouches for present, files
// unchanged for the quiet period, and (optionally) every file openable.
// Only what a scan saw of each stem is kept between scans, so a set is never
// ready on its first scan. An envelope whose file has not changed since the
// previous scan is not read again. Nothing in the folder is ever changed.
//
// Not safe for concurrent use: one caller owns a Scanner and scans from one
// task at a time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "ems/set.h"
#include "ems/time.h"
#include "platform/filesystem.h"

namespace ems {

// What one scan saw of a stem, kept compact: a folder of thousands of sets
// costs a few hundred bytes each between scans.
struct fingerprint {
  FilesStamp files;  // names, sizes and modification times
  int64_t seenUnixNano = 0;
  int64_t settledUnixNano = 0;
  // The envelope as last read, kept while its file stays exactly as it was
  // (full stamp of that one file): packed, or the reading's error text.
  FilesStamp envelopeFile;
  bool envelopeRead = false;
  std::string envelope;
};

class Scanner {
 public:
  std::string Dir;
  base::Duration Quiet = std::chrono::seconds(2);
  bool OpenCheck = true;
  Clock Now;                    // none means the system clock
  platform::FileSystem* Files = nullptr;  // none means the machine's own

  // The folder's sets sorted by stem. Fails with "scan DIR: CAUSE" when the
  // folder cannot be listed; the fingerprints then stay as they were.
  base::Result<std::vector<Set>> Scan();

 private:
  Time now() const;
  platform::FileSystem& disk() const { return Files ? *Files : platform::RealFileSystem(); }
  Set assess(std::string stem, std::vector<FileRef> files, Time t);

  std::map<std::string, fingerprint> prev_;
};

// A scanner for folder with a quiet period of 2 seconds and the open check on.
Scanner NewScanner(std::string folder);

}  // namespace ems
