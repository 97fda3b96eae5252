// The readiness gate for one export folder. Each Scan lists the folder,
// groups the EMS files into one Set per estimate stem and judges each set
// afresh: an envelope that reads, every kind it vouches for present, files
// unchanged for the quiet period, and (optionally) every file openable.
// Only what a scan saw of each stem is kept between scans, so a set is never
// ready on its first scan. An envelope whose file has not changed since the
// previous scan is not read again, unless the system kept the previous
// reading from the file's content. Nothing in the folder is ever changed.
//
// Not safe for concurrent use: one caller owns a Scanner and scans from one
// task at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "ems/set.h"
#include "ems/time.h"
#include "platform/filesystem.h"

namespace ems {

// What one scan saw of a stem, kept compact: a folder of thousands of sets
// costs about a hundred bytes each between scans, plus the stem and the
// packed envelope in a buffer shared by all stems.
struct fingerprint {
  FilesStamp files;  // names, sizes, modification and change times
  int64_t seenUnixNano = 0;
  int64_t settledUnixNano = 0;  // what is shown
  int64_t settledMonoNano = 0;  // what the quiet period is measured on
  // The envelope as last read, kept while its file stays exactly as it was
  // (full stamp of that one file): packed, or the reading's error text.
  // Only a reading that the file's content decided is kept: an open the
  // system refused (another program holding the file) is tried again at the
  // next scan, since the holder may let go without changing the file.
  FilesStamp envelopeFile;
  bool envelopeKept = false;
  bool envelopeRead = false;
  uint32_t stemAt = 0, stemSize = 0;  // in the scanner's texts
  uint32_t envelopeAt = 0, envelopeSize = 0;
};

class Scanner {
 public:
  std::string Dir;
  base::Duration Quiet = std::chrono::seconds(2);
  bool OpenCheck = true;
  Clock Now;                    // none means the system clock
  // The clock the quiet period is measured on, which only ever grows: a
  // wall clock set back or forward (an NTP correction) neither holds a set
  // nor lets one through early. None means the wall clock Now when one is
  // given (a test's), else the system's monotonic clock.
  std::function<base::Duration()> Monotonic;
  platform::FileSystem* Files = nullptr;  // none means the machine's own
  // Tells whether the caller is done with a settled set as its files are
  // now (its Stamp): one read in full and finished with, for which nothing
  // is to be read again. Such a set is ready without the open check and the
  // look at its tables, so that a pass over a folder of finished sets opens
  // none of their files. None: every settled set is opened.
  std::function<bool(const Set&)> DoneWith;

  // One look at Dir: its entries as ListDir gives them, and the time on
  // both clocks just after.
  struct Listing {
    std::vector<platform::DirEntry> Entries;
    Time At;
    base::Duration Mono{0};
  };

  // The folder's sets sorted by stem. Fails with "scan DIR: CAUSE" when the
  // folder cannot be listed; the fingerprints then stay as they were.
  base::Result<std::vector<Set>> Scan();
  // Scan in two steps, so that a caller who looks at the folder's other
  // files too lists it once: List fails as Scan does, and Scan(listing)
  // judges what the listing shows as of its time.
  base::Result<Listing> List() const;
  std::vector<Set> Scan(const Listing& listing);

  // The file system the scanner looks through: Files, else the machine's.
  platform::FileSystem& Disk() const { return Files ? *Files : platform::RealFileSystem(); }

 private:
  Time now() const;
  base::Duration monotonic(Time wall) const;
  // Judges the set of stem's files; before is what the previous scan saw
  // of the stem (none for a new one). What this scan saw of it goes to the
  // end of next, its texts to nextTexts.
  Set assess(std::string stem, std::vector<FileRef> files, Time t, base::Duration mono, const fingerprint* before,
             std::vector<fingerprint>& next, std::string& nextTexts);
  std::string_view stemOf(const fingerprint& fp) const;

  // Every stem of the last scan in byte order, rebuilt by each scan in two
  // allocations: nothing of it is left scattered among what a scan makes
  // and drops.
  std::vector<fingerprint> prev_;
  std::string texts_;  // prev_'s stems and envelopes
};

// A scanner for folder with a quiet period of 2 seconds and the open check on.
Scanner NewScanner(std::string folder);

}  // namespace ems
