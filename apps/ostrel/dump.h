// The table listing of the dump command, apart from its option parsing so a
// test can hand in its own files.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "base/error.h"
#include "dbf/table.h"

namespace ostrel {

struct DumpOptions {
  int64_t n = 5;          // records to print; negative for all
  bool schema = false;    // stop after the descriptors
  bool nonEmpty = false;  // leave out fields without a value
};

// Writes the header, descriptors and live records of the table at path.
// Every record is read, printed or not; the first read error is returned
// after the lines written before it.
base::Outcome DumpTable(const std::string& path, const DumpOptions& opts, const dbf::FileSource& files,
                       std::ostream& out);

}  // namespace ostrel
