// convert: every ready EMS set of one export folder turned into BMS XML and
// a printable rendering in an output folder, once, without the journal,
// spool or backend delivery; optionally each output is also uploaded. Like
// the service it never writes into the export folder.
#include <map>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "agent/upload_flags.h"
#include "agent/watch_dir.h"
#include "base/flag.h"
#include "base/path.h"
#include "bms/convert.h"
#include "commands.h"
#include "convert.h"
#include "ems/redactor.h"
#include "ems/transaction.h"
#include "inspect.h"
#include "platform/filesystem.h"

namespace ostrel {
namespace {

constexpr int kShownNotes = 5;

// The outputs of one set to upload, by file name: the rendering (".html")
// sorts before the XML.
std::vector<std::string> sortedNames(const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

// Refuses an output folder that is the export folder or lies inside it, by
// text or through links, so the agent never adds files where the
// estimating system writes (a copy there would also come back as the
// estimating system's own document).
base::Outcome refuseExportFolder(const std::string& outDir, const std::string& dir) {
  auto absOut = base::filepath::Abs(outDir);
  if (!absOut) return base::Fail(absOut.error());
  auto absDir = base::filepath::Abs(dir);
  if (!absDir) return base::Fail(absDir.error());
  auto same = platform::WithinFolderResolved(platform::RealFileSystem(), *absOut, *absDir);
  if (!same) return base::Fail(same.error());
  if (*same)
    return base::Fail(fmt::format(
        "refusing to write output into the watched directory {};\nthe agent never adds files there -- choose "
        "another -out-dir",
        *absDir));
  return {};
}

}  // namespace

void printNotes(const bms::Document& doc, std::ostream& out, const bms::MaskFunc& mask) {
  int troubled = 0;
  for (const bms::Note& n : doc.Notes) {
    if (n.Severity != "warn" && n.Severity != "error") continue;
    if (++troubled <= kShownNotes) out << fmt::format("    {:<5} {}  ({})\n", n.Severity, bms::MaskNote(mask, n.Message), n.XPath);
  }
  if (troubled > kShownNotes)
    out << fmt::format("    ... and {} more; see the HTML rendering for all of them\n", troubled - kShownNotes);
}

base::Outcome cmdConvert(const std::vector<std::string>& args, Env& env) {
  base::FlagSet fs("convert");
  std::string outDir, bmsVersion, partnerKey, providerName;
  base::Duration quiet;
  bool html = true, redact = false, force = false;
  agent::uploadFlags upload;
  fs.String("out-dir", &outDir, ".", "where to write the output");
  fs.Duration("quiet", &quiet, std::chrono::seconds(2), "how long files must be unchanged before a set is settled");
  fs.Bool("html", &html, true, "also write a printable HTML rendering (open it and print to PDF)");
  fs.Bool("redact", &redact, false, "redact personal data in the HTML rendering (the XML is never redacted)");
  fs.Bool("force", &force, false, "convert sets the readiness gate rejected");
  agent::addUploadFlags(fs, &upload);
  fs.String("bms-version", &bmsVersion, "6.9.0",
            "BMS version to declare; the mapping says explicitly not to use EMS_VER here");
  fs.String("partner-key", &partnerKey, "", "our own GUID, for /PartnerKey");
  fs.String("provider-name", &providerName, "", "service provider name, for /SvcProviderName");
  if (auto st = fs.Parse(args, env.err); !st) return st;
  if (fs.Args().size() != 1) return base::Fail("need exactly one directory");
  if (auto st = checkQuiet(quiet); !st) return st;
  auto dir = agent::watchDir(fs.Args()[0], env.err);
  if (!dir) return base::Fail(dir.error());

  if (auto st = refuseExportFolder(outDir, *dir); !st) return st;
  if (auto st = platform::RealFileSystem().MkdirAll(outDir, 0755); !st) return st;
  auto up = upload.uploader();
  if (!up) return base::Fail(up.error());
  auto masker = ems::NewRedactor(redact);
  if (!masker) return base::Fail(masker.error());
  bms::MaskFunc mask = bms::MaskingFunction(std::move(*masker));
  auto writer = bms::NewWriterWithOptions(
      {.BMSVersion = bmsVersion, .PartnerKey = partnerKey, .ServiceProviderName = providerName});
  if (!writer) return base::Fail(writer.error());

  ems::Scanner scanner = ems::NewScanner(*dir);
  scanner.Quiet = quiet;
  auto sets = settlingScan(scanner);
  if (!sets) return base::Fail(sets.error());

  int converted = 0, failed = 0;
  std::optional<base::Error> uploadFailure;
  for (const auto& s : *sets) {
    if (!s.Ready() && !force) {
      env.out << fmt::format("{:<10} skipped ({})\n", s.Stem, s.State);
      continue;
    }
    auto tx = ems::Read(s, !force);
    if (!tx) {
      env.out << fmt::format("{:<10} FAILED to read: {}\n", s.Stem, tx.error().Message());
      ++failed;
      continue;
    }
    auto conv = bms::Convert(*writer, *tx, s.Stem, html, mask);
    if (!conv) {
      env.out << fmt::format("{:<10} FAILED to convert: {}\n", s.Stem, conv.error().Message());
      ++failed;
      continue;
    }
    const bms::Document& doc = conv->doc;
    std::vector<std::pair<std::string, std::string>> outputs;
    // Moved, not copied: a long estimate's rendering alone runs to tens of megabytes.
    outputs.emplace_back(conv->name + ".xml", std::move(conv->xml));
    if (html) outputs.emplace_back(conv->name + ".html", std::move(conv->page));
    for (const auto& [name, bytes] : outputs)
      if (auto st = platform::RealFileSystem().ReplaceFile(base::filepath::Join(outDir, name), bytes); !st) return st;

    env.out << fmt::format("{:<10} {}\n", s.Stem, doc.Message);
    env.out << fmt::format("    {} from EMS, {} constant(s), {} generated, {} with no value, {} element(s)\n",
                           doc.Mapped, doc.Constant, doc.Generated, doc.Skipped, doc.Root.Count());
    for (const auto& [name, bytes] : outputs) env.out << "    -> " << base::filepath::Join(outDir, name) << "\n";
    printNotes(doc, env.out, mask);

    if (*up) {
      std::map<std::string, std::string> files(outputs.begin(), outputs.end());
      for (const std::string& name : sortedNames(files))
        if (auto st = upload.send(*up, name, files[name], env.out, env.err); !st) uploadFailure = st.error();
    }
    ++converted;
  }
  env.out << fmt::format("\n{} converted\n", converted);
  if (failed > 0) env.out << fmt::format("{} FAILED\n", failed);
  if (uploadFailure) return base::Fail(base::Wrap(*uploadFailure, "output was written locally, but upload failed"));
  if (converted > 0 && html) env.out << "open the .html file in a browser and print to PDF to review it.\n";
  // A set that could not be read or converted is a failure of the command.
  if (failed > 0) return base::Fail(fmt::format("{} set(s) could not be converted", failed));
  return {};
}

}  // namespace ostrel
