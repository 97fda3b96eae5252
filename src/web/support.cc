// Support downloads: the inspection report of the watched folder, and the
// panel bundle holding that report and the documents converted here. While
// masking is on, only the masked report and renderings go in; the raw XML
// only with masking off.
#include <sstream>

#include "emsdict/load.h"
#include "report/report.h"
#include "web/server.h"
#include "zip/zip_writer.h"

namespace web {

namespace {

constexpr int kReportSamples = 2;
constexpr std::string_view kNothingConverted =
    "No transaction had been converted when this bundle was made.\n"
    "Press \"Convert all\" in the panel first, then download it again.\n";

}  // namespace

base::Result<Server::supportReport> Server::buildReport() {
  // The panel's own folder: in observer mode the one of its options, not
  // the service's.
  const std::string dir = state_->Dir();
  if (dir.empty()) return base::Fail("no directory is being watched yet");
  auto sets = scan();
  if (!sets) return base::Fail(sets.error());
  auto dict = emsdict::Embedded();
  if (!dict) return base::Fail(dict.error());
  std::ostringstream out;
  report::Write(out, {.Version = version_,
                      .Commit = commit_,
                      .Directory = dir,
                      .Sets = std::move(*sets),
                      .Dictionary = &*dict,
                      .Redactor = redactor_.get(),
                      .Samples = kReportSamples,
                      .Force = false,
                      .Now = [this] { return clock_.NowUnixNanos(); }});
  const std::string stamp = base::Now(clock_).Local().Format("20060102-150405");
  return supportReport{std::move(out).str(), "ostrel-report-" + stamp + ".txt"};
}

void Server::handleReport(const Request& req, Response& res) {
  auto r = buildReport();
  if (!r) return writeError(res, 500, r.error().Message());
  res.status = 200;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  if (req.Query("inline").empty())
    res.SetHeader("Content-Disposition", "attachment; filename=\"" + r->fileName + "\"");
  res.body = std::move(r->text);
}

void Server::handleBundle(const Request& req, Response& res) {
  auto r = buildReport();
  if (!r) return writeError(res, 500, r.error().Message());
  zip::Writer z;
  if (auto st = z.Add(r->fileName, r->text); !st) return writeError(res, 500, st.error().Message());
  const bool rawAllowed = !redactor_->Enabled();
  bool any = false;
  web::Snapshot snap = state_->Snapshot();
  if (snap.Txns) {
    for (const TxnView& v : *snap.Txns) {
      if (!v.Converted) continue;
      any = true;
      for (const char* kind : {"xml", "html"}) {
        if (std::string_view(kind) == "xml" && !rawAllowed) continue;
        auto dl = state_->Download(v.Stem, kind);
        if (!dl) continue;  // dropped since the snapshot
        if (auto st = z.Add(dl->fileName, *dl->body); !st) return writeError(res, 500, st.error().Message());
      }
    }
  }
  if (!any)
    if (auto st = z.Add("NOTHING-CONVERTED.txt", kNothingConverted); !st)
      return writeError(res, 500, st.error().Message());
  auto archive = z.Finish();
  if (!archive) return writeError(res, 500, archive.error().Message());
  const std::string name = "ostrel-bundle-" + base::Now(clock_).Local().Format("20060102-150405") + ".zip";
  res.status = 200;
  res.SetHeader("Content-Type", "application/zip");
  res.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.body = std::move(*archive);
}

}  // namespace web
