// report: the inspection report of one export folder, to standard output or
// a file, for a shop to send to support. Nothing in the folder changes.
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "agent/upload_flags.h"
#include "agent/watch_dir.h"
#include "base/build_info.h"
#include "base/clock.h"
#include "base/flag.h"
#include "base/path.h"
#include "commands.h"
#include "ems/redactor.h"
#include "emsdict/load.h"
#include "inspect.h"
#include "report/report.h"
#include "report_output.h"

namespace ostrel {

// Every check (flags, folder, output path, uploader, redactor, dictionary, scan) runs before
// anything is written. The whole report is then built in memory, so the same bytes go to the file
// or standard output and, when an uploader is set, to the upload.
base::Outcome cmdReport(const std::vector<std::string>& args, Env& env) {
  base::FlagSet fs("report");
  std::string out, outDir;
  base::Duration quiet;
  bool redact = true, force = false;
  int samples = 0;
  fs.String("out", &out, "", "write to this file instead of standard output");
  fs.String("out-dir", &outDir, "", "write a timestamped report into this directory");
  fs.Duration("quiet", &quiet, std::chrono::seconds(2), "how long files must be unchanged before a set is settled");
  fs.Bool("redact", &redact, true, "replace personal data with stable tokens");
  fs.Int("samples", &samples, 2, "records to sample per file; 0 for none");
  fs.Bool("force", &force, false, "include sets the readiness gate rejected");
  agent::uploadFlags upload;
  agent::addUploadFlags(fs, &upload);
  if (auto st = fs.Parse(args, env.err); !st) return st;
  if (fs.Args().size() != 1) return base::Fail("need exactly one directory");
  if (auto st = checkQuiet(quiet); !st) return st;
  auto dir = agent::watchDir(fs.Args()[0], env.err);
  if (!dir) return base::Fail(dir.error());

  base::Clock& clock = base::RealClock();
  if (!outDir.empty()) {
    // -out-dir becomes a stamped file path that is then handled as an -out path would be; giving
    // both is refused before the directory is created.
    if (!out.empty()) return base::Fail("give -out or -out-dir, not both");
    auto path = stampedReportPath(outDir, clock.NowUnixNanos());
    if (!path) return base::Fail(path.error());
    out = *path;
  }
  auto uploader = upload.uploader();
  if (!uploader) return base::Fail(uploader.error());
  // The check runs on the final path, so a stamped -out-dir path that resolves into the watched
  // folder is refused as well.
  if (!out.empty())
    if (auto st = refuseExportFolder(out, *dir); !st) return st;

  auto redactor = ems::NewRedactor(redact);
  if (!redactor) return base::Fail(redactor.error());
  auto dict = emsdict::Embedded();
  if (!dict) return base::Fail(dict.error());

  ems::Scanner scanner = ems::NewScanner(*dir);
  scanner.Quiet = quiet;
  // settlingScan scans, sleeps the quiet period plus 100 milliseconds and scans again, so the
  // report shows readiness from a second observation.
  auto sets = settlingScan(scanner);
  if (!sets) return base::Fail(sets.error());

  report::Options o;
  o.Version = std::string(base::BuildVersion());
  o.Commit = std::string(base::BuildCommit());
  o.Directory = *dir;
  o.Sets = std::move(*sets);
  o.Dictionary = &*dict;
  o.Redactor = redactor->get();
  o.Samples = samples;
  o.Force = force;
  std::ostringstream text;
  report::Write(text, o);
  std::string bytes = text.str();

  if (!out.empty()) {
    if (auto st = writeReportFile(out, bytes); !st) return st;
    env.err << "report written to " << out << "\n";
    if (!redact)
      env.err << "WARNING: -redact=false, so this file contains real customer data. Handle accordingly.\n";
  } else {
    env.out << bytes;
  }
  // When the uploader result holds no uploader, the command ends once the report is out.
  if (!*uploader) return {};
  // The uploaded name is the file's base name when there is a file; with standard output, a new
  // stamped name is made from a second read of the clock.
  std::string name = out.empty() ? stampedReportName(clock.NowUnixNanos()) : base::filepath::Base(out);
  // With the report on standard output, the upload's outcome goes beside
  // it on standard error, so that what is saved is what was uploaded.
  return upload.send(*uploader, name, bytes, out.empty() ? env.err : env.out, env.err);
}

}  // namespace ostrel
