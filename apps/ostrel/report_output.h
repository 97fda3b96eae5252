// Where the report command puts a report file. Kept apart from the report
// itself so the file calls stay in one small place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel {

// "report-20060102-150405.txt" for the local time of nowNanos.
std::string stampedReportName(int64_t nowNanos);

// outDir, created with its parents, joined with a stamped name.
base::Result<std::string> stampedReportPath(const std::string& outDir, int64_t nowNanos);

// Refuses an output file placed directly in the export folder, whether the
// two agree as text once made absolute and cleaned or only once links are
// followed.
base::Outcome refuseExportFolder(const std::string& outFile, const std::string& exportDir);

// Writes the report (mode 0644), replacing an older file of that name.
base::Outcome writeReportFile(const std::string& path, std::string_view bytes);

}  // namespace ostrel
