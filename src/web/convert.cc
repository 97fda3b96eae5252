// Conversions on request and the downloads of their results. Worker mode
// only in effect: without a scanner the scan finds no set. Results stay in
// the State; nothing is written to disk and nothing is delivered.
#include <utility>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "bms/convert.h"
#include "ems/snapshot.h"
#include "ems/transaction.h"
#include "web/server.h"

namespace web {

namespace {

// A file name as it may stand inside a quoted header parameter: quotes,
// backslashes and control characters become "_".
std::string headerSafe(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  return out;
}

}  // namespace

base::Outcome Server::convertSet(const ems::Set& set) {
  // Taken before anything is read, so a masking switch during the
  // conversion is noticed when the result is stored.
  const uint64_t generation = state_->RedactGeneration();
  auto tx = ems::Read(set, true);
  if (!tx) return base::Fail(tx.error());
  // The XML goes to the backend as it is; only the rendering is masked.
  auto converted = bms::Convert(writer_, *tx, set.Stem, true, redact_);
  if (!converted) return base::Fail(converted.error());
  state_->SetRead(FindingsOf(*tx, redactor_.get(), generation));
  // The panel shows the notes beside the masked page: they quote values too.
  for (bms::Note& n : converted->doc.Notes) n.Message = bms::MaskNote(redact_, n.Message);
  return state_->SetConverted(set.Stem, std::move(*converted), generation);
}

void Server::handleConvert(const Request& req, Response& res) {
  const std::string stem = req.Query("stem");
  if (stem.empty()) return writeError(res, 400, "missing stem");
  auto sets = scan();
  if (!sets) return writeError(res, 500, sets.error().Message());
  for (const ems::Set& s : *sets) {
    if (s.Stem != stem) continue;
    if (!s.Ready()) return writeError(res, 409, fmt::format("{} is {}, not ready", s.Stem, s.State));
    // A set written again since the scan is not ready after all.
    if (auto st = convertSet(s); !st)
      return writeError(res, st.error().Is(ems::ErrChanged) ? 409 : 500, st.error().Message());
    base::JsonWriter w;
    w.BeginObject().Field("ok", true).Field("stem", stem).EndObject();
    return writeJSON(res, w.str());
  }
  writeError(res, 404, "no such transaction");
}

void Server::handleConvertAll(const Request& req, Response& res) {
  auto sets = scan();
  if (!sets) return writeError(res, 500, sets.error().Message());
  struct failure {
    std::string stem, error;
    void WriteJson(base::JsonWriter& w) const {
      w.BeginObject().Field("stem", stem).Field("error", error).EndObject();
    }
  };
  std::optional<std::vector<std::string>> converted;
  std::optional<std::vector<failure>> failed;
  for (const ems::Set& s : *sets) {
    if (req.ctx.Done()) break;
    if (!s.Ready()) continue;
    if (auto st = convertSet(s); !st) {
      if (!failed) failed.emplace();
      failed->push_back({s.Stem, st.error().Message()});
    } else {
      if (!converted) converted.emplace();
      converted->push_back(s.Stem);
    }
  }
  base::JsonWriter w;
  w.BeginObject().Field("converted", converted).Field("failed", failed).Field("ok", !failed).EndObject();
  writeJSON(res, w.str());
}

void Server::handleDownload(const Request& req, Response& res) {
  std::string_view rest = req.path;
  rest.remove_prefix(std::string_view("/download/").size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return notFound(res);
  const std::string stem(rest.substr(0, slash));
  const std::string kind(rest.substr(slash + 1));
  if (kind == "xml" && redactor_->Enabled())
    return writeError(res, 403, "turn off \"Hide customer details\" in settings to download the raw document");
  auto dl = state_->Download(stem, kind);
  if (!dl) return notFound(res);
  res.status = 200;
  res.SetHeader("Content-Type", dl->contentType);
  if (kind == "xml") res.SetHeader("Content-Disposition", "attachment; filename=\"" + headerSafe(dl->fileName) + "\"");
  res.body = *dl->body;
}

}  // namespace web
