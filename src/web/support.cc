// Support downloads: the inspection report of the watched folder (in
// observer mode the service's), and the panel bundle holding that report
// and the documents converted here. While masking is on, only the masked
// report and renderings go in; the raw XML only with masking off.
#include <sstream>

#include "emsdict/load.h"
#include "report/report.h"
#include "web/server.h"
#include "zip/zip_writer.h"

namespace web {

namespace {

constexpr int kReportSamples = 2;
// The page offers nothing that converts: converting and sending is the
// service's work, which "Send again" asks for once more.
constexpr std::string_view kNothingConvertedObserver =
    "No estimate had been converted in this panel when this bundle was made.\n"
    "The page converts nothing itself: the background service converts and sends every estimate, "
    "and \"Send again\" in an estimate's details asks it to do so once more.\n";
constexpr std::string_view kNothingConvertedWorker =
    "No estimate had been converted in this panel when this bundle was made.\n"
    "The page converts nothing itself: it shows the estimates of the export folder, "
    "and the report in this bundle describes them.\n";
// A set is judged ready on the second look at least the quiet period
// after the first.
constexpr base::Duration kSettleMargin = std::chrono::milliseconds(100);

}  // namespace

base::Result<std::vector<ems::Set>> Server::settledScan(const base::Context& ctx, const std::string& dir) {
  ems::Scanner scanner = ems::NewScanner(dir);
  if (quiet_ > base::Duration::zero()) scanner.Quiet = quiet_;
  scanner.Now = [&clock = clock_] { return base::Now(clock); };
  scanner.Monotonic = [&clock = clock_] { return clock.Monotonic(); };
  if (auto first = scanner.Scan(); !first) return base::Fail(first.error());
  if (ctx.Wait(clock_, scanner.Quiet + kSettleMargin)) return base::Fail("the panel is shutting down");
  return scanner.Scan();
}

base::Result<Server::supportReport> Server::buildReport(const base::Context& ctx) {
  // In observer mode the folder is the one the service watches now, looked
  // at afresh as the service does; the worker reports on its own folder.
  std::string dir;
  if (observer_) {
    web::Snapshot s = state_->Snapshot();
    overlayHeartbeat(s);
    dir = s.Dir;
  } else {
    dir = state_->Dir();
  }
  if (dir.empty()) return base::Fail("no directory is being watched yet");
  auto sets = observer_ ? settledScan(ctx, dir) : scan();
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
  auto r = buildReport(req.ctx);
  if (!r) return writeError(res, 500, r.error().Message());
  res.status = 200;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  if (req.Query("inline").empty())
    res.SetHeader("Content-Disposition", "attachment; filename=\"" + r->fileName + "\"");
  res.body = std::move(r->text);
}

void Server::handleBundle(const Request& req, Response& res) {
  auto r = buildReport(req.ctx);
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
    if (auto st = z.Add("NOTHING-CONVERTED.txt", observer_ ? kNothingConvertedObserver : kNothingConvertedWorker); !st)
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
