/*
 * Puts a report on disk. It stamps a file name with local time and creates the output directory
 * with its parents. It refuses a file whose folder resolves to the watched export folder, then
 * writes the whole report under that name.
 */
#include "report_output.h"

#include <fmt/format.h>

#include "base/gotime.h"
#include "base/path.h"
#include "platform/filesystem.h"

namespace ostrel {

std::string stampedReportName(int64_t nowNanos) {
  // The layout gives year, month and day, then hours, minutes and seconds of local time, with a
  // dash between the two.
  return "report-" + base::Time::FromUnixNano(nowNanos).Local().Format("20060102-150405") + ".txt";
}

base::Result<std::string> stampedReportPath(const std::string& outDir, int64_t nowNanos) {
  if (auto st = platform::RealFileSystem().MkdirAll(outDir, 0755); !st) return base::Fail(st.error());
  return base::filepath::Join(outDir, stampedReportName(nowNanos));
}

base::Outcome refuseExportFolder(const std::string& outFile, const std::string& exportDir) {
  auto absFile = base::filepath::Abs(outFile);
  if (!absFile) return base::Fail(absFile.error());
  auto absDir = base::filepath::Abs(exportDir);
  if (!absDir) return base::Fail(absDir.error());
  // Only the output file's parent folder is compared, so a file in a subfolder of the export
  // folder is allowed.
  auto same = platform::SameFolderResolved(platform::RealFileSystem(), base::filepath::Dir(*absFile), *absDir);
  if (!same) return base::Fail(same.error());
  if (*same)
    return base::Fail(fmt::format(
        "refusing to write the report into the watched directory {};\nthe agent never adds files there -- choose "
        "another -out path",
        *absDir));
  return {};
}

base::Outcome writeReportFile(const std::string& path, std::string_view bytes) {
  return platform::RealFileSystem().ReplaceFile(path, bytes, {.mode = 0644});
}

}  // namespace ostrel
